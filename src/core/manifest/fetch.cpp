#include "core/manifest/fetch.h"

#include <chrono>

#include "core/digest/sha256.h"
#include "core/error/kind.h"
#include "core/manifest/signature.h"
#include "core/net/url.h"

namespace taldrove::manifest {

namespace {
// Ends the transfer early on purpose: the cap was reached, or the status
// already decides the outcome. Not a failure of the fetch.
constexpr Sentinel kEnough{"enough of the reply read"};
}  // namespace

Result<FetchResult> fetchWithEtag(const Context& ctx, net::Client& client, std::string_view url,
                                  std::span<const std::string> acceptedKeysHex, std::string_view previousEtag,
                                  std::string_view previousHash) {
  Context c = ctx.withTimeout(std::chrono::seconds(15));

  if (auto ok = net::checkUrl(url); !ok) return failWrap("build request", std::move(ok).error());
  net::Request req;
  req.url = std::string(url);
  // A manifest kept gzipped on object storage is read decoded; the
  // signature covers the decoded document.
  req.decodeContent = true;
  if (!previousEtag.empty()) req.headers.emplace_back("If-None-Match", std::string(previousEtag));

  // Streamed rather than fetched whole, to tell a failure before the reply
  // ("fetch") from one while its body was read ("read").
  std::optional<net::Response> head;
  std::string body;
  net::BodySink sink;
  sink.onResponse = [&](const net::Response& r) -> Result<void> {
    head = r;
    if (r.status != 200) return fail(kEnough);  // the status alone decides
    return {};
  };
  sink.onData = [&](std::string_view block) -> Result<void> {
    size_t room = kMaxManifestBytes - body.size();
    if (block.size() > room) {
      body.append(block.substr(0, room));
      return fail(kEnough);  // a longer document is cut here; parsing judges it
    }
    body.append(block);
    return {};
  };
  auto sent = client.stream(c, req, sink);
  if (!sent && !sent.error().is(kEnough)) {
    if (!head) return failWrap("fetch manifest", std::move(sent).error());
    if (head->status == 200) return failWrap("read manifest", std::move(sent).error());
  }
  if (!head) return fail("fetch manifest: no reply");

  std::string etag = head->header("ETag").value_or("");
  if (head->status == 304) {
    // Only an answer to If-None-Match: a 304 to a request that asked no
    // condition is not "unchanged", and anyone between could send it to hold
    // a realm at an old patch level (nothing in a 304 is signed).
    if (previousEtag.empty()) return fail("unexpected 304 from manifest server");
    FetchResult r;
    r.etag = etag.empty() ? std::string(previousEtag) : etag;
    return r;
  }
  if (head->status != 200) return failKind(kHttpStatus, "manifest http " + std::to_string(head->status));

  auto envelope = parseSigned(body);
  if (!envelope) return failWrap("parse manifest", std::move(envelope).error());
  if (!acceptedKeysHex.empty()) {
    if (auto v = verifySignature(*envelope, acceptedKeysHex); !v)
      return failWrap("verify manifest", std::move(v).error());
  }
  auto form = canonicalForm(envelope->manifest);
  if (!form) return failWrap("canonicalize", std::move(form).error());

  auto hash = digest::sha256Hex(*form);
  if (!hash) return failWrap("canonicalize", std::move(hash).error());

  FetchResult r;
  r.contentHash = std::move(*hash);
  r.changed = r.contentHash != previousHash;
  r.etag = std::move(etag);
  r.manifest = std::move(envelope->manifest);
  return r;
}

Result<FetchResult> fetchWithEtag(const Context& ctx, net::Client& client, std::string_view url,
                                  std::string_view configuredKeyHex, std::string_view previousEtag,
                                  std::string_view previousHash) {
  std::vector<std::string> keys;
  if (!configuredKeyHex.empty()) keys.emplace_back(configuredKeyHex);
  return fetchWithEtag(ctx, client, url, keys, previousEtag, previousHash);
}

}  // namespace taldrove::manifest
