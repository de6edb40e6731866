/*
 * Reads request heads on one thread and hands complete ones to a pool of workers. admit() puts a
 * socket in incoming_ and wakes loop(), which moves it to waiting_, collects its bytes and has
 * inspectHead() judge them each round. A complete head goes to dispatch(), where
 * headCarriesToken() picks the pool; a late or oversized one is answered by refuse(). The worker
 * reads the same bytes again through a SocketStream before it turns to the socket. mutex_ guards
 * incoming_ and stopping_, while waiting_ belongs to the gate thread.
 */
#include "shell/http/request_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace taldrove::shell {

namespace {

using Clock = std::chrono::steady_clock;

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Folds every difference into diff instead of stopping at the first, so the time taken for equal
// lengths does not show where they differ. An empty secret matches nothing, not even another empty
// one.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Waits until `sock` is ready for `events`, at most `timeout`.
bool ready(int sock, short events, std::chrono::milliseconds timeout) {
  pollfd p{sock, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void setBlocking(int sock, bool blocking) {
  int flags = ::fcntl(sock, F_GETFL, 0);
  if (flags < 0) return;
  ::fcntl(sock, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

void closeSocket(int sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace

HeadState inspectHead(std::string_view data, const HeadLimits& limits, size_t* headEnd) {
  size_t end = data.find("\r\n\r\n");
  std::string_view head = end == std::string_view::npos ? data : data.substr(0, end + 4);
  // Both limits are checked before completeness, so a head that never ends is refused once it
  // outgrows them.
  if (head.size() > limits.maxBytes) return HeadState::TooLarge;
  // The request line is not a header line.
  size_t lines = static_cast<size_t>(std::ranges::count(head, '\n'));
  // The 2 are the request line and the closing blank line: with maxLines 100, a complete head of
  // 100 header lines has 102 newlines and passes, one of 101 has 103 and does not.
  if (lines > limits.maxLines + 2) return HeadState::TooLarge;
  if (end == std::string_view::npos) return HeadState::Incomplete;
  if (headEnd) *headEnd = end + 4;
  return HeadState::Complete;
}

bool headCarriesToken(std::string_view head, std::string_view token) {
  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  // METHOD SP target SP version; the token as one query parameter.
  size_t sp = requestLine.find(' ');
  std::string_view target = sp == std::string_view::npos ? std::string_view() : requestLine.substr(sp + 1);
  target = target.substr(0, target.find(' '));
  if (size_t q = target.find('?'); q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    // Parameters are compared as sent, without percent-decoding: "a=1&token=abc" is tried as
    // "a=1", then as "token=abc".
    while (!query.empty()) {
      size_t amp = query.find('&');
      std::string_view param = query.substr(0, amp);
      if (param.starts_with("token=") && sameSecret(param.substr(6), token)) return true;
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  for (size_t pos = lineEnd; pos != std::string_view::npos && pos + 2 < head.size();) {
    size_t start = pos + 2;
    size_t next = head.find("\r\n", start);
    std::string_view line = head.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(line.substr(0, colon), "X-Launcher-Token") &&
        sameSecret(trim(line.substr(colon + 1)), token)) {
      return true;
    }
    pos = next;
  }
  return false;
}

bool Workers::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  // Every queued task needs an idle thread of its own: a task may run for
  // long (an event stream), and nothing may wait behind it.
  if (queue_.size() >= idle_) {
    if (threads_.size() < maxThreads_) {
      threads_.emplace_back([this] { loop(); });
    } else if (queue_.size() >= maxQueued_) {
      return false;
    }
  }
  queue_.push_back(std::move(task));
  wake_.notify_one();
  return true;
}

void Workers::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

void Workers::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    // The threads are joined outside the lock, since loop() needs mutex_ to see stopping_ and
    // return. A second call finds threads_ empty, so the destructor may follow an explicit
    // shutdown.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

bool SocketStream::is_readable() const { return pos_ < buffered_.size() || ready(sock_, POLLIN, timeout_); }

bool SocketStream::is_writable() const { return ready(sock_, POLLOUT, timeout_); }

// Returns buffered bytes alone, even when size asks for more, so a call does not wait on the
// socket while some are left. After that, 0 means the client closed its side and -1 a timeout or
// an error.
ssize_t SocketStream::read(char* ptr, size_t size) {
  if (pos_ < buffered_.size()) {
    size_t n = std::min(size, buffered_.size() - pos_);
    std::copy_n(buffered_.data() + pos_, n, ptr);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  if (!ready(sock_, POLLIN, timeout_)) return -1;
  for (;;) {
    ssize_t n = ::recv(sock_, ptr, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

ssize_t SocketStream::write(const char* ptr, size_t size) {
  if (!ready(sock_, POLLOUT, timeout_)) return -1;
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

static void address(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  int r = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len)
               : ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
  ip.clear();
  port = 0;
  if (r != 0 || a.ss_family != AF_INET) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
  char buf[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) ip = buf;
  port = ntohs(in->sin_port);
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const { address(sock_, true, ip, port); }

void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const { address(sock_, false, ip, port); }

RequestGate::RequestGate(HeadLimits limits, std::string token, Serve serve)
    : limits_(limits), token_(std::move(token)), serve_(std::move(serve)) {
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { loop(); });
}

// The write to wakeFd_ ends the gate thread's poll, so a new socket need not wait for its timeout.
// It happens under mutex_ because stop() closes that descriptor under the same lock.
void RequestGate::admit(int sock) {
  std::lock_guard lock(mutex_);
  if (stopping_) {
    closeSocket(sock);
    return;
  }
  incoming_.push_back(sock);
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void RequestGate::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
  // Only the gate thread posts to the pools, so once it is gone no task can arrive while they shut
  // down. The lock is released first, as loop() takes it each round.
  if (thread_.joinable()) thread_.join();
  // Running requests end here (event streams see the shell stopping).
  authorised_.shutdown();
  others_.shutdown();
  std::lock_guard lock(mutex_);
  // These were admitted after loop() last emptied the list.
  for (int s : incoming_) closeSocket(s);
  incoming_.clear();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

void RequestGate::refuse(int sock, int status, std::string_view reason, std::string_view message) {
  std::string body = R"({"error":")" + std::string(message) + R"("})";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body;
  // Best effort: the socket is non-blocking and the client may not read.
  (void)::send(sock, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  closeSocket(sock);
}

void RequestGate::dispatch(Waiting w, size_t headEnd) {
  // SocketStream waits with poll and does not retry on EAGAIN, so the worker gets the socket in
  // blocking mode.
  setBlocking(w.sock, true);
  bool authorised = headCarriesToken(std::string_view(w.data).substr(0, headEnd), token_);
  int sock = w.sock;
  auto task = [this, sock, data = std::move(w.data)]() mutable {
    SocketStream stream(sock, std::move(data), std::chrono::seconds(5));
    serve_(stream);
    closeSocket(sock);
  };
  // The same task object is tried on one pool only; on refusal it never ran.
  if (!(authorised ? authorised_ : others_).post(task)) {
    // With 8 threads busy and 64 requests queued, the 73rd without the token ends here. sock is a
    // copy because w.data has moved into the task.
    refuse(sock, 503, "Service Unavailable", "the launcher is busy");
  }
}

void RequestGate::loop() {
  std::vector<pollfd> fds;
  char buf[16 * 1024];
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      for (int s : incoming_) {
        setBlocking(s, false);
        // Too many heads still coming: the oldest goes. A real client sends
        // its head at once, so it is the slow ones that are dropped.
        if (waiting_.size() >= kMaxWaiting) {
          closeSocket(waiting_.front().sock);
          waiting_.erase(waiting_.begin());
        }
        waiting_.push_back({s, {}, Clock::now() + limits_.deadline});
      }
      incoming_.clear();
    }
    auto now = Clock::now();
    auto next = now + std::chrono::seconds(1);
    for (const auto& w : waiting_) next = std::min(next, w.deadline);
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    // fds[i + 1] belongs to waiting_[i], so waiting_ must not change before the loop below has
    // read revents.
    for (const auto& w : waiting_) fds.push_back({w.sock, POLLIN, 0});
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    // The cast drops the fraction of a millisecond, so 1 is added: for a deadline 2.7 ms away poll
    // waits up to 3 ms, and the deadline has passed when it times out.
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait, 0) + 1));
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      (void)!::read(wakeFd_, &v, sizeof v);
    }
    now = Clock::now();
    std::vector<Waiting> still;
    still.reserve(waiting_.size());
    for (size_t i = 0; i < waiting_.size(); ++i) {
      Waiting& w = waiting_[i];
      short ev = fds[i + 1].revents;
      bool closed = false;
      if (ev & (POLLIN | POLLHUP | POLLERR)) {
        // room is at least 1, as a recv of size 0 would look like a closed connection. One byte
        // past maxBytes is let in so that inspectHead() can see the excess: with 65536 bytes held
        // and the default limit, room is 1.
        size_t room = limits_.maxBytes + 1 - std::min(w.data.size(), limits_.maxBytes);
        ssize_t got = ::recv(w.sock, buf, std::min(sizeof buf, room), 0);
        if (got > 0) {
          w.data.append(buf, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          closed = true;
        }
      }
      if (closed) {
        closeSocket(w.sock);
        continue;
      }
      size_t headEnd = 0;
      switch (inspectHead(w.data, limits_, &headEnd)) {
        case HeadState::TooLarge:
          refuse(w.sock, 431, "Request Header Fields Too Large", "request header fields too large");
          continue;
        case HeadState::Complete: dispatch(std::move(w), headEnd); continue;
        case HeadState::Incomplete: break;
      }
      // Checked after the head, so one completed in this same round is still served. The deadline
      // is set when the gate takes the socket in, and bytes arriving later do not extend it.
      if (now >= w.deadline) {
        refuse(w.sock, 408, "Request Timeout", "the request head did not arrive in time");
        continue;
      }
      // Appending in turn keeps waiting_ oldest first, which the eviction at its front relies on.
      still.push_back(std::move(w));
    }
    waiting_.swap(still);
  }
  for (const auto& w : waiting_) closeSocket(w.sock);
  waiting_.clear();
}

}  // namespace taldrove::shell
