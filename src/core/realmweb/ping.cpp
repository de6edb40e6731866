#include "core/realmweb/ping.h"

#include <chrono>

#include "core/platform/tcp.h"

namespace taldrove::realmweb {

Result<int64_t> PingServer(std::string_view address, std::string_view defaultAddress) {
  auto start = std::chrono::steady_clock::now();
  if (address.empty()) address = defaultAddress;
  auto conn = TRY(platform::dialTcp(address, std::chrono::seconds(3)));
  auto elapsed = std::chrono::steady_clock::now() - start;
  conn.close();
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace taldrove::realmweb
