#pragma once
// Addresses, read by one parser: curl's URL API, the same code that reads
// them when a request is sent, so that what is checked or compared here is
// what curl will connect to.

#include <string>
#include <string_view>

#include "core/error/error.h"

namespace taldrove::net {

// The parts of an address that say where it connects.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // as written (an IPv6 address within brackets)
  std::string port;    // digits, "" when the address names none
};

// Any absolute address curl can read, whatever its scheme; spaces are let
// through (only the host refuses them), so callers decide about white space.
Result<UrlParts> parseUrl(std::string_view url);

// "host" or "host:port" as the address names it; "" when it cannot be read.
std::string hostAndPort(const UrlParts& parts);

// "scheme://host[:port]" in lower case: the key under which requests share
// connections. "" for an address curl cannot read.
std::string originOf(std::string_view url);

// Whether a text can be sent as a request address: an absolute http or https
// URL with a host. Checked before a request is built, so a bad setting reads
// as a bad address rather than as a failed connection.
Result<void> checkUrl(std::string_view url);

}  // namespace taldrove::net
