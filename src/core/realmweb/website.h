#pragma once
// Address rules shared by the realm website services.

#include <string>
#include <string_view>

#include "core/error/error.h"

namespace taldrove::realmweb {

// The host of a website address, with its port when it names one
// ("https://a.example:8443/x" gives "a.example:8443").
std::string websiteHost(std::string_view address);

// Checks that `url` can be sent at all: an http or https address with a host,
// no control characters, well-formed percent escapes and a numeric port.
Result<void> validateUrl(std::string_view url);

}  // namespace taldrove::realmweb
