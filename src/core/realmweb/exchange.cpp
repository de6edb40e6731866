#include "core/realmweb/exchange.h"

#include "core/json/utf8.h"

namespace taldrove::realmweb {

std::string excerpt(std::string_view body, size_t maxBytes) {
  if (body.size() <= maxBytes) return std::string(body);
  size_t cut = 0;
  while (cut < maxBytes) {
    size_t n = json::validSequenceLength(body, cut);
    if (n == 0) n = 1;  // not UTF-8: the encoder shows it as U+FFFD anyway
    if (cut + n > maxBytes) break;
    cut += n;
  }
  return std::string(body.substr(0, cut)) + "\u2026";
}

Result<Exchange> exchange(net::Client& client, const Context& ctx, const net::Request& req, size_t maxBytes) {
  Exchange ex;
  bool replied = false;
  bool stoppedAtLimit = false;
  net::BodySink sink{
      .onResponse = [&](const net::Response& r) -> Result<void> {
        ex.response = r;
        ex.response.body.clear();
        replied = true;
        return {};
      },
      .onData = [&](std::string_view block) -> Result<void> {
        std::string& body = ex.response.body;
        size_t room = maxBytes - body.size();
        if (block.size() > room) {
          body.append(block.substr(0, room));
          stoppedAtLimit = true;
          return fail("body beyond " + std::to_string(maxBytes) + " bytes");
        }
        body.append(block);
        return {};
      },
  };
  // Every reply read here is a document: a compressed one is taken decoded.
  net::Request asked = req;
  asked.decodeContent = true;
  auto streamed = client.stream(ctx, asked, sink);
  if (streamed) {
    // Take the final reply's metadata as the client reports it at the end.
    std::string body = std::move(ex.response.body);
    ex.response = std::move(*streamed);
    ex.response.body = std::move(body);
    return ex;
  }
  if (!replied) return std::unexpected(std::move(streamed).error());
  if (stoppedAtLimit) {
    ex.truncated = true;
  } else {
    ex.readError = std::move(streamed).error();
  }
  return ex;
}

}  // namespace taldrove::realmweb
