#pragma once
// One request to a realm web service, with the line these services draw
// between "no reply came" (the caller may try another address) and "a reply
// came but its body broke off" (the caller judges what it got).

#include <cstddef>
#include <optional>

#include "core/context/context.h"
#include "core/error/error.h"
#include "core/net/http_client.h"

namespace taldrove::realmweb {

// What is kept of a service's reply. Status and registration replies are a
// few hundred bytes; a service that sends more is not read further.
inline constexpr size_t kMaxReplyBytes = 1 << 20;
// How much of a reply body an error text quotes.
inline constexpr size_t kMaxQuotedBytes = 300;

struct Exchange {
  net::Response response;          // status, headers and the body read so far
  bool truncated = false;          // the body went on beyond maxBytes and was not read further
  std::optional<Error> readError;  // the body broke off after the reply had arrived
};

// Fails only when no reply arrived (connection refused, name not resolved,
// deadline passed before the headers, TLS failure, ...).
// The start of `body` for an error text: at most `maxBytes`, cut at a
// character boundary, "…" when something was left out.
std::string excerpt(std::string_view body, size_t maxBytes = kMaxQuotedBytes);

Result<Exchange> exchange(net::Client& client, const Context& ctx, const net::Request& req, size_t maxBytes);

}  // namespace taldrove::realmweb
