#include "core/realmweb/website.h"

#include <cctype>

namespace taldrove::realmweb {

namespace {

// The authority part ("user@host:port") of an absolute address, or "".
std::string_view authority(std::string_view address) {
  size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = address.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string websiteHost(std::string_view address) {
  std::string_view auth = authority(address);
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
  return std::string(auth);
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
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) {
    return fail("parse " + quote(url) + ": not an absolute http or https address");
  }
  std::string s = lower(url.substr(0, scheme));
  if (s != "http" && s != "https") return fail("unsupported protocol scheme " + quote(url.substr(0, scheme)));

  std::string host = websiteHost(url);
  std::string_view port;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string::npos) return fail("parse " + quote(url) + ": missing ']' in host");
    std::string_view after = std::string_view(host).substr(close + 1);
    if (!after.empty() && after.front() != ':') return fail("parse " + quote(url) + ": invalid host");
    if (!after.empty()) port = after.substr(1);
    if (close == 1) return fail("parse " + quote(url) + ": no host in address");
  } else {
    size_t colon = host.find(':');
    if (colon == 0 || host.empty()) return fail("parse " + quote(url) + ": no host in address");
    if (colon != std::string::npos) port = std::string_view(host).substr(colon + 1);
  }
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return fail("parse " + quote(url) + ": invalid port " + quote(":" + std::string(port)) + " after host");
    }
  }
  if (host.find(' ') != std::string::npos)
    return fail("parse " + quote(url) + ": invalid character \" \" in host name");
  return {};
}

}  // namespace taldrove::realmweb
