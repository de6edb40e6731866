#pragma once
// Latency to the realm's logon server: how long a TCP connection takes to open.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error/error.h"

namespace taldrove::realmweb {

// Opens a TCP connection to `address` ("host:port") within 3 seconds and
// closes it without sending anything. `address` must be one of `logons`, the
// logon addresses this launcher was built for (empty: the first of them):
// the page names which one, never a host and port of its own choosing, so
// nothing that drives the page can make the launcher probe other machines or
// ports. The time from the call to the open connection, name lookup
// included, in whole milliseconds (truncated). On failure the page is told -1
// and the error.
Result<int64_t> pingServer(std::string_view address, std::span<const std::string_view> logons);

}  // namespace taldrove::realmweb
