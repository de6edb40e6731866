#pragma once
// The one HTTP client of the launcher, over libcurl. Every network operation
// goes through it. Connections, DNS answers and TLS sessions are shared
// between all requests of one Client (safe from any thread), so many requests
// to one host reuse a connection instead of paying a new handshake each.
//
// Redirects are followed (at most 10), proxies come from the environment
// (http_proxy, https_proxy, no_proxy), TLS certificates are checked. Each
// request ends when its Context is cancelled or its deadline passes (the
// context's deadline, or Request::timeout when that is earlier), with an
// error that wraps kErrCanceled / kErrDeadlineExceeded.
//
// No request waits for ever on a silent peer: connecting (name lookup and
// TLS handshake included) has a limit, and a transfer during which no byte
// moves for the stall limit ends with an error wrapping kErrStalled. There is
// no overall limit: a slow transfer that keeps moving runs to its end. TCP
// keepalive is on, so a peer that vanished is noticed on idle connections.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context/context.h"
#include "core/error/error.h"
#include "core/error/kind.h"
#include "core/net/rate_limiter.h"

namespace taldrove::net {

inline constexpr const Sentinel& kErrStalled = kStalled;
// A file's reply came with a Content-Encoding other than identity.
inline constexpr Sentinel kErrContentEncoded{"file sent with a content encoding"};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";  // "GET", "HEAD" or "POST"
  std::string url;
  Headers headers;             // e.g. {"Range", "bytes=0-99"}, {"If-None-Match", etag}
  std::string body;            // sent with POST
  // A limit of its own for this request (0: only the context's deadline).
  std::chrono::milliseconds timeout{0};
  // Size of the block a streamed body arrives in (0: curl's default, 16 KiB).
  // Larger blocks mean fewer callbacks and fewer writes for bulk downloads.
  size_t receiveBuffer = 0;
  // Documents (manifest, news, status, catalogue) may come compressed:
  // curl offers the codings it knows and hands on the decoded body, so a
  // caller's byte limit counts decoded bytes. Files are asked for as they
  // are: a reply of theirs with a Content-Encoding fails, because its bytes
  // are not the file's (sizes, ranges and digests all name the file).
  bool decodeContent = false;
};

struct Response {
  int status = 0;
  Headers headers;  // of the final reply, in the order received
  // Content-Length of the final reply, -1 when it announced none.
  int64_t contentLength = -1;
  std::string effectiveUrl;  // after redirects
  std::string body;          // filled by fetch() only
  bool truncated = false;    // fetch(): the body went on beyond maxBytes

  // First header with this name, ignoring case.
  std::optional<std::string> header(std::string_view name) const;
};

// Receives a streamed reply. `onResponse` runs once, as soon as the final
// reply's status and headers are complete and before any body byte, so a
// body that breaks off at once still reports its status; returning an error
// aborts the transfer with that error. `onData` gets each block of the body in order;
// returning an error aborts likewise.
struct BodySink {
  std::function<Result<void>(const Response&)> onResponse;
  std::function<Result<void>(std::string_view block)> onData;
};

struct ClientOptions {
  // Connecting, name lookup and TLS handshake included.
  std::chrono::milliseconds connectTimeout{15'000};
  // A transfer that moves no byte (sent or received) for this long ends
  // with kErrStalled. Tests shorten both limits.
  std::chrono::milliseconds stallTimeout{30'000};
  std::string userAgent = "TaldroveLauncher/1.0";
  // Received body bytes count against this limit, shared with every other
  // client that holds it (none: no limit).
  std::shared_ptr<RateLimiter> limiter;
};

class Client {
 public:
  static Result<std::shared_ptr<Client>> create(ClientOptions options = {});
  virtual ~Client() = default;

  // The whole body, read into memory up to `maxBytes`; more than that is not
  // read and sets Response::truncated. Any HTTP status is a successful result:
  // callers judge the status.
  virtual Result<Response> fetch(const Context& ctx, const Request& req, size_t maxBytes) = 0;

  // The body handed to `sink` block by block, without holding it in memory.
  // The returned Response has no body.
  virtual Result<Response> stream(const Context& ctx, const Request& req, const BodySink& sink) = 0;
};

}  // namespace taldrove::net
