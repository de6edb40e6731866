#pragma once
// A bare TCP listener on 127.0.0.1 for latency probes, and a port on which
// nothing listens.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "core/text/number.h"

namespace taldrove::testkit {

class TcpListener {
 public:
  TcpListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("test listener: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(a.sin_port);
  }
  ~TcpListener() { close(); }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Waits for the next connection; its socket, or -1.
  int acceptBlocking() { return ::accept(fd_, nullptr, nullptr); }

  // Takes one connection the kernel has already completed, if any; the
  // kernel finishes the handshake before accept, so a probe that connected
  // and left is still found here.
  bool acceptPending() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Reads one HTTP request (head and Content-Length body) from a socket.
inline std::string readRequest(int fd) {
  std::string got;
  char buf[4096];
  size_t need = std::string::npos;
  while (need == std::string::npos || got.size() < need) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    size_t head = got.find("\r\n\r\n");
    if (need == std::string::npos && head != std::string::npos) {
      size_t length = 0;
      if (size_t at = got.find("Content-Length: "); at != std::string::npos && at < head) {
        size_t from = at + 16;
        auto announced = text::parseNumber<size_t>(std::string_view(got).substr(from, got.find("\r\n", from) - from));
        if (!announced) throw std::runtime_error("test listener: unreadable Content-Length");
        length = *announced;
      }
      need = head + 4 + length;
    }
  }
  return got;
}

// "127.0.0.1:PORT" where nothing listens: a port the kernel handed out and
// that was given back at once.
inline std::string closedAddress() {
  TcpListener l;
  std::string a = l.address();
  l.close();
  return a;
}

}  // namespace taldrove::testkit
