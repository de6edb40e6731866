#pragma once
// What stands between the listening socket and httplib's request handling.
// httplib 0.11 reads a request on a worker of its fixed pool, with a time
// limit per read rather than per request and no limit on the number of
// header lines: a client sending a byte every few seconds holds a worker for
// as long as it likes (40 such clients starved every authorised call), and
// one sending endless header lines grew the process by hundreds of MB. So the
// shell reads each request's head itself, for every connection at once on
// one thread: it must be complete within `headDeadline` and within the size
// limits (else 408 or 431), and only then does a worker take the connection,
// with the head already read. Requests that carry the token go to workers of
// their own, so clients without it cannot keep an authorised call waiting.
// One request per connection (answers say "Connection: close").

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace taldrove::shell {

struct HeadLimits {
  size_t maxBytes = size_t{64} * 1024;  // request line and header lines together
  size_t maxLines = 100;                // header lines
  std::chrono::milliseconds deadline{10'000};
};

enum class HeadState { Incomplete, Complete, TooLarge };

// Whether `data` (the first bytes of a connection) holds a whole request head
// within `limits`; `headEnd` is then the offset after its blank line.
HeadState inspectHead(std::string_view data, const HeadLimits& limits, size_t* headEnd = nullptr);

// Whether a complete head carries `token`, as "X-Launcher-Token" or ?token=.
// Only sorts requests between the workers; the shell checks them itself.
bool headCarriesToken(std::string_view head, std::string_view token);

// A pool that grows up to `maxThreads` and queues up to `maxQueued` more.
class Workers {
 public:
  Workers(size_t maxThreads, size_t maxQueued) : maxThreads_(maxThreads), maxQueued_(maxQueued) {}
  ~Workers() { shutdown(); }
  // False when the pool is full or shut down; `task` did not run.
  bool post(std::function<void()> task);
  // Waits for running tasks; queued ones are dropped.
  void shutdown();

 private:
  void loop();
  size_t maxThreads_, maxQueued_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// A connection after its head was read: those bytes first, then the socket,
// each read and write limited to `timeout`.
class SocketStream final : public httplib::Stream {
 public:
  SocketStream(int sock, std::string buffered, std::chrono::milliseconds timeout)
      : sock_(sock), buffered_(std::move(buffered)), timeout_(timeout) {}
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  int sock_;
  std::string buffered_;
  size_t pos_ = 0;
  std::chrono::milliseconds timeout_;
};

class RequestGate {
 public:
  // `serve` answers one request on a worker and leaves the socket open; the
  // gate closes it afterwards.
  using Serve = std::function<void(SocketStream&)>;
  RequestGate(HeadLimits limits, std::string token, Serve serve);
  ~RequestGate() { stop(); }

  // Takes over an accepted socket; any thread.
  void admit(int sock);
  void stop();

  static constexpr size_t kMaxWaiting = 256;  // connections whose head is still coming

 private:
  struct Waiting {
    int sock;
    std::string data;
    std::chrono::steady_clock::time_point deadline;
  };
  void loop();
  void dispatch(Waiting w, size_t headEnd);
  static void refuse(int sock, int status, std::string_view reason, std::string_view message);

  HeadLimits limits_;
  std::string token_;
  Serve serve_;
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::vector<int> incoming_;
  bool stopping_ = false;
  std::vector<Waiting> waiting_;  // gate thread only
  Workers authorised_{256, 256};
  Workers others_{8, 64};
  std::thread thread_;
};

}  // namespace taldrove::shell
