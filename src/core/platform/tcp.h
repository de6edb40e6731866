#pragma once
// Opening a TCP connection with a time limit, for measuring how long a
// server takes to accept one.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.h"
#include "core/platform/fd.h"

namespace taldrove::platform {

// An open TCP connection; closed by close() or when the object goes away.
class TcpConnection {
 public:
  TcpConnection() = default;
  explicit TcpConnection(int fd) : fd_(fd) {}

  void close() { (void)fd_.close(); }

 private:
  Fd fd_;
};

// Splits "host:port" ("[v6]:port" for IPv6 literals). Fails, without touching
// the network, when the port is missing or the brackets do not match.
Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address);

// Connects to `address` ("host:port"). Name resolution and the connection
// attempts together get at most `limit`; each resolved address is tried in
// turn until one accepts. Errors read "dial tcp ADDRESS: cause".
Result<TcpConnection> dialTcp(std::string_view address, std::chrono::milliseconds limit);

}  // namespace taldrove::platform
