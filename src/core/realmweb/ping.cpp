/*
 * Times the opening of a TCP connection to a logon address, which is first checked against the
 * allowed list so that a refused one is never dialled.
 */
#include "core/realmweb/ping.h"

#include <algorithm>
#include <chrono>

#include "core/error/kind.h"
#include "core/platform/tcp.h"

namespace taldrove::realmweb {

Result<int64_t> pingServer(std::string_view address, std::span<const std::string_view> logons) {
  auto start = std::chrono::steady_clock::now();
  if (address.empty()) {
    // An empty first entry counts as no address at all.
    if (logons.empty() || logons.front().empty()) {
      return failKind(kInvalidArgument, "ping: this launcher was built without a logon address");
    }
    address = logons.front();
  } else if (std::ranges::find(logons, address) == logons.end()) {
    return failKind(kInvalidArgument, "ping: " + quote(address) + " is not this launcher's logon address");
  }
  auto conn = TRY(platform::dialTcp(address, std::chrono::seconds(3)));
  // Taken before the close, which therefore does not count; 41.9 ms is returned as 41.
  auto elapsed = std::chrono::steady_clock::now() - start;
  conn.close();
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace taldrove::realmweb
