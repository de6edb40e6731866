#pragma once
// Connections whose request head has not arrived yet. The server library
// reads heads for all connections on one thread and times out only idle
// ones, so a client sending a byte now and then could hold a connection for
// ever, and a flood of idle ones could fill the connection limit and keep an
// authorised call out. This watch closes a connection whose head is not
// complete within the deadline (answered 408), and, when more than `maxWaiting` heads are
// pending, the oldest one that has sent nothing yet (bytes already in the
// kernel's buffer may be a head about to be read: such a connection stays).
//
// Closing is shutdown(): the library sees the client gone and closes the
// socket itself. Every call comes with the watch's lock taken, and the
// library reports a connection closed before it closes the socket, so a
// socket shut down here is always still the connection's own.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

namespace taldrove::shell {

class HeadWatch {
 public:
  using Clock = std::chrono::steady_clock;
  HeadWatch(size_t maxWaiting, std::chrono::milliseconds deadline) : maxWaiting_(maxWaiting), deadline_(deadline) {}

  void opened(const void* connection, int fd, Clock::time_point now = Clock::now());
  void headed(const void* connection);
  void closed(const void* connection);
  // Closes the connections whose head is overdue.
  void sweep(Clock::time_point now = Clock::now());

  size_t waiting() const;

 private:
  struct Entry {
    const void* connection;
    int fd;
    Clock::time_point opened;
    bool done = false;  // head complete, or the connection is being closed
  };
  void close(Entry& e, bool overdue);

  size_t maxWaiting_;
  std::chrono::milliseconds deadline_;
  mutable std::mutex mutex_;
  std::list<Entry> order_;  // oldest first
  std::unordered_map<const void*, std::list<Entry>::iterator> index_;
  size_t waiting_ = 0;
};

}  // namespace taldrove::shell
