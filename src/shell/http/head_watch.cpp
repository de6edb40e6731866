/*
 * Lists connections in order of arrival and shuts down those whose request head is late or that
 * crowd out others. opened() adds an entry, headed() marks it done, closed() removes it, and
 * deadlines take effect only when sweep() is called. waiting_ is the number of entries not yet
 * done, so whatever ends an entry's wait must lower it exactly once.
 */
#include "shell/http/head_watch.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <string_view>

namespace taldrove::shell {

namespace {

bool hasUnreadBytes(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

}  // namespace

// Needs mutex_ held and an entry not yet done. The entry stays listed until closed() is called, so
// callers may go on iterating.
void HeadWatch::close(Entry& e, bool overdue) {
  e.done = true;
  --waiting_;
  if (overdue) {
    // The server is still reading this head and writes nothing before it
    // is complete, so the answer cannot mix with one of its own.
    static constexpr std::string_view kTimeout =
        "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    (void)::send(e.fd, kTimeout.data(), kTimeout.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  ::shutdown(e.fd, SHUT_RDWR);
}

void HeadWatch::opened(const void* connection, int fd, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  order_.push_back({connection, fd, now});
  index_[connection] = std::prev(order_.end());
  ++waiting_;
  if (waiting_ <= maxWaiting_) return;
  // The new connection is exempt. If the older pending ones all have unread bytes, none is closed
  // and the count stays above the limit.
  for (auto& e : order_) {
    if (e.done || e.connection == connection || hasUnreadBytes(e.fd)) continue;
    close(e, false);
    break;
  }
}

void HeadWatch::headed(const void* connection) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(connection);
  if (it == index_.end() || it->second->done) return;
  it->second->done = true;
  --waiting_;
}

void HeadWatch::closed(const void* connection) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(connection);
  if (it == index_.end()) return;
  if (!it->second->done) --waiting_;
  order_.erase(it->second);
  index_.erase(it);
}

void HeadWatch::sweep(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto& e : order_) {
    if (e.opened + deadline_ > now) break;  // the rest are younger
    if (!e.done) close(e, true);
  }
}

size_t HeadWatch::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace taldrove::shell
