#pragma once
// Whether a text can be sent as a request address: an absolute http or https
// URL with a host. Checked before a request is built, so a bad setting reads
// as a bad address rather than as a failed connection.

#include <string_view>

#include "core/error/error.h"

namespace taldrove::net {

Result<void> checkUrl(std::string_view url);

}  // namespace taldrove::net
