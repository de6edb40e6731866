#pragma once
// The one owner of an operating-system descriptor: files (file.h) and
// sockets (tcp.h) both hold one, so every descriptor is closed exactly once,
// on every path out of a function.

#include <utility>

namespace taldrove::platform {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      (void)close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { (void)close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now. The system's own answer (0, or the errno of a failed close)
  // matters for files: a full disk on some file systems shows only here.
  int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace taldrove::platform
