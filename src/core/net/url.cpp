#include "core/net/url.h"

#include <curl/curl.h>

#include <string>

namespace taldrove::net {

Result<void> checkUrl(std::string_view url) {
  std::string u(url);
  if (u.empty()) return fail("empty address");
  if (u.find_first_of(" \t\r\n") != std::string::npos) return fail("address " + quote(u) + " contains white space");
  CURLU* h = curl_url();
  if (!h) return fail("out of memory");
  CURLUcode rc = curl_url_set(h, CURLUPART_URL, u.c_str(), 0);
  if (rc != CURLUE_OK) {
    curl_url_cleanup(h);
    return fail("parse " + quote(u) + ": " + curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(h, CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(h, CURLUPART_HOST, &host, 0);
  std::string s = scheme ? scheme : "";
  bool hasHost = host && host[0] != '\0';
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(h);
  if (s != "http" && s != "https") return fail("unsupported protocol scheme " + quote(s) + " in " + quote(u));
  if (!hasHost) return fail("no host in " + quote(u));
  return {};
}

}  // namespace taldrove::net
