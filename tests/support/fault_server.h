#pragma once
// A loopback HTTP/1.1 server that answers exactly what a test tells it to,
// byte for byte. cpp-httplib cannot serve these faults: it slices bodies for
// Range requests itself (even under a 200) and adds "Accept-Ranges" on its
// own. Each connection runs on a thread of its own and is kept alive until
// the handler closes it or the peer goes away.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace taldrove::testkit {

struct RawRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  // The "Range: bytes=a-b" header, when present and well formed.
  bool hasRange = false;
  int64_t first = 0, last = 0;
  std::string header(const std::string& lowerName) const;
};

class RawConn {
 public:
  explicit RawConn(int fd) : fd_(fd) {}
  // False once the peer has gone (or the server is stopping).
  bool send(std::string_view bytes);
  // Ends the connection after this reply (no keep-alive).
  void close() { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool closed_ = false;
};

class FaultServer {
 public:
  using Handler = std::function<void(const RawRequest&, RawConn&)>;
  explicit FaultServer(Handler handler);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string url(const std::string& path) const;
  int requests(std::string_view method) const;
  int totalRequests() const;
  // Requests being answered right now, and the most there ever were at once.
  int inFlight() const { return inFlight_.load(); }
  int maxInFlight() const { return maxInFlight_.load(); }
  std::vector<RawRequest> log() const;
  // Orders what the calling thread wrote so far (the handler's settings)
  // before every later handler call, as ThreadSanitizer sees it. Needed when
  // the requests come from another process: ThreadSanitizer cannot see that
  // order through the kernel.
  void publish() const;

 private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
  mutable std::mutex mutex_;
  std::vector<RawRequest> log_;
  std::vector<int> conns_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// The head of a reply: status line, the given header lines and the blank line.
std::string replyHead(int status, const std::vector<std::string>& headers);

}  // namespace taldrove::testkit
