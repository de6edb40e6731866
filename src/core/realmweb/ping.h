#pragma once
// Latency to the realm's logon server: how long a TCP connection takes to open.

#include <cstdint>
#include <string_view>

#include "core/error/error.h"

namespace taldrove::realmweb {

// Opens a TCP connection to `address` ("host:port"; `defaultAddress` when
// empty) within 3 seconds and closes it without sending anything. The time
// from the call to the open connection, name lookup included, in whole
// milliseconds (truncated). On failure the page is told -1 and the error.
Result<int64_t> PingServer(std::string_view address, std::string_view defaultAddress);

}  // namespace taldrove::realmweb
