#include "core/realmweb/exchange.h"

namespace taldrove::realmweb {

Result<Exchange> exchange(net::Client& client, const Context& ctx, const net::Request& req, size_t maxBytes) {
  Exchange ex;
  bool replied = false;
  bool stoppedAtLimit = false;
  net::BodySink sink{
      .onResponse =
          [&](const net::Response& r) -> Result<void> {
            ex.response = r;
            ex.response.body.clear();
            replied = true;
            return {};
          },
      .onData =
          [&](std::string_view block) -> Result<void> {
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
  auto streamed = client.stream(ctx, req, sink);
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
