/*
 * Serves HTTP on loopback and lets a handler write the raw reply bytes, so a test controls exactly
 * what a client receives. The constructor starts acceptLoop, which gives each connection a thread
 * running serve; serve parses a request head, logs it and calls the handler, then waits for the
 * next head. The log and the connection list are shared between threads under mutex_.
 */
#include "support/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "core/text/ascii.h"

namespace taldrove::testkit {

std::string RawRequest::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

// A send may take only part of the bytes, so the loop goes on with the rest. A failure sets
// closed_, which makes serve end the connection once the handler returns.
bool RawConn::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a departed client into an error instead of a SIGPIPE that
    // would kill the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// No header is added here, so a body's length is announced only if the caller passes it.
std::string replyHead(int status, const std::vector<std::string>& headers) {
  std::string s = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& h : headers) s += h + "\r\n";
  return s + "\r\n";
}

FaultServer::FaultServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 64) != 0)
    throw std::runtime_error("bind/listen");
  // The bind used port 0, which lets the kernel pick a free port; this reads back which one it
  // chose.
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters. Joining the acceptor first means no connection or thread is added afterwards.
// The shutdowns then wake threads blocked in recv, and the joins run without the lock because
// serve needs it to log. Descriptors are closed last, so no number can be reused while a thread
// still holds it.
FaultServer::~FaultServer() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listenFd_);
  {
    std::lock_guard g(mutex_);
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (int fd : conns_) ::close(fd);
}

std::string FaultServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int FaultServer::requests(std::string_view method) const {
  std::lock_guard g(mutex_);
  return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const auto& r) { return r.method == method; }));
}

int FaultServer::totalRequests() const {
  std::lock_guard g(mutex_);
  return static_cast<int>(log_.size());
}

std::vector<RawRequest> FaultServer::log() const {
  std::lock_guard g(mutex_);
  return log_;
}

// serve() takes the lock before it calls the handler.
void FaultServer::publish() const { std::lock_guard g(mutex_); }

void FaultServer::acceptLoop() {
  for (;;) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 100 ms timeout bounds each wait, so stopping_ is noticed even if nothing connects.
    if (::poll(&p, 1, 100) < 0 || stopping_) return;
    if (!(p.revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard g(mutex_);
    conns_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {

// "bytes=100-199" gives 100 and 199. "bytes=-5" has no first number, so it returns false.
bool parseRange(std::string_view v, int64_t& first, int64_t& last) {
  if (!v.starts_with("bytes=")) return false;
  v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return false;
  auto a = v.substr(0, dash), b = v.substr(dash + 1);
  if (b.empty()) {
    // "bytes=N-": to the end of the file.
    last = std::numeric_limits<int64_t>::max();
    return std::from_chars(a.data(), a.data() + a.size(), first).ec == std::errc();
  }
  return std::from_chars(a.data(), a.data() + a.size(), first).ec == std::errc() &&
         std::from_chars(b.data(), b.data() + b.size(), last).ec == std::errc();
}

}  // namespace

void FaultServer::serve(int fd) {
  std::string buf;
  char chunk[4096];
  while (!stopping_) {
    size_t end;
    // Bytes beyond one head stay in buf, so a request that has already arrived is found without
    // another recv.
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;  // the descriptor is closed by the destructor's shutdown or here below
      buf.append(chunk, static_cast<size_t>(n));
    }
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);

    RawRequest req;
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    // "GET /a HTTP/1.1" has its spaces at 3 and 6, giving the method "GET" and the target "/a".
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      // The last header has no line break left in head, so it runs to the end.
      if (e == std::string::npos) e = head.size();
      std::string h = head.substr(pos, e - pos);
      pos = e + 2;
      auto colon = h.find(':');
      if (colon == std::string::npos) continue;
      // Names are stored in lower case, as header() looks them up; a repeated header keeps its
      // last value.
      std::string name = text::lowerAscii(h.substr(0, colon));
      std::string value = h.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      req.headers[name] = value;
    }
    req.hasRange = parseRange(req.header("range"), req.first, req.last);
    {
      std::lock_guard g(mutex_);
      log_.push_back(req);
    }
    int now = ++inFlight_;
    int seen = maxInFlight_.load();
    // A failed exchange reloads seen, so the loop ends when this count is stored or another thread
    // has stored one at least as high.
    while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
    }
    RawConn conn(fd);
    handler_(req, conn);
    --inFlight_;
    if (conn.closed()) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

}  // namespace taldrove::testkit
