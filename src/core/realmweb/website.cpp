#include "core/realmweb/website.h"

#include <cctype>

#include "core/net/url.h"

namespace taldrove::realmweb {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string websiteHost(std::string_view address) {
  auto parts = net::parseUrl(address);
  return parts ? net::hostAndPort(*parts) : std::string();
}

Result<void> validateUrl(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return fail("parse " + quote(url) + ": invalid control character in URL");
  }
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') continue;
    if (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2])) {
      return fail("parse " + quote(url) + ": invalid URL escape " + quote(url.substr(i, 3)));
    }
  }
  // curl reads the rest as it will when the request is sent: the scheme, a
  // host without spaces, a numeric port, the brackets of an IPv6 address.
  auto parts = TRY(net::parseUrl(url));
  if (parts.scheme != "http" && parts.scheme != "https")
    return fail("unsupported protocol scheme " + quote(parts.scheme) + " in " + quote(url));
  if (parts.host.empty()) return fail("parse " + quote(url) + ": no host in address");
  return {};
}

}  // namespace taldrove::realmweb
