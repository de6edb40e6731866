/*
 * Reads addresses with curl's URL parser and builds comparison keys and checks on top of it.
 * originOf and checkUrl both go through parseUrl: the first turns a failure into an empty key, the
 * second passes the error on and adds its own rules for what may be sent.
 */
#include "core/net/url.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "core/text/ascii.h"

namespace taldrove::net {

namespace {

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// A part the address lacks comes back empty, not as an error. curl allocates the text, so it is
// copied before curl_free.
std::string part(CURLU* h, CURLUPart which) {
  char* v = nullptr;
  if (curl_url_get(h, which, &v, 0) != CURLUE_OK || !v) return {};
  std::string out(v);
  curl_free(v);
  return out;
}

}  // namespace

Result<UrlParts> parseUrl(std::string_view url) {
  std::string u(url);
  UrlHandle h(curl_url(), curl_url_cleanup);
  if (!h) return fail("out of memory");
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, u.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK) return fail("parse " + quote(u) + ": " + curl_url_strerror(rc));
  return UrlParts{text::lowerAscii(part(h.get(), CURLUPART_SCHEME)), part(h.get(), CURLUPART_HOST),
                  part(h.get(), CURLUPART_PORT)};
}

std::string hostAndPort(const UrlParts& parts) {
  return parts.port.empty() ? parts.host : parts.host + ":" + parts.port;
}

std::string originOf(std::string_view url) {
  auto parts = parseUrl(url);
  if (!parts) return {};
  return parts->scheme + "://" + text::lowerAscii(hostAndPort(*parts));
}

Result<void> checkUrl(std::string_view url) {
  std::string u(url);
  if (u.empty()) return fail("empty address");
  // Needed before parsing, because parseUrl lets spaces through.
  if (u.find_first_of(" \t\r\n") != std::string::npos) return fail("address " + quote(u) + " contains white space");
  auto parts = TRY(parseUrl(u));
  if (parts.scheme != "http" && parts.scheme != "https")
    return fail("unsupported protocol scheme " + quote(parts.scheme) + " in " + quote(u));
  if (parts.host.empty()) return fail("no host in " + quote(u));
  return {};
}

}  // namespace taldrove::net
