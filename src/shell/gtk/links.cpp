#include "shell/gtk/links.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace taldrove::shell {

static std::string scheme(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string s(uri.substr(0, colon));
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

LinkRoute routeLink(std::string_view uri, bool newWindow, bool userAsked) {
  std::string s = scheme(uri);
  bool web = s == "http" || s == "https";
  if (newWindow) return web ? LinkRoute::Browser : LinkRoute::Refuse;
  if (s == "app" && uri.starts_with("app://localhost/")) return LinkRoute::Stay;
  if (uri == "about:blank" || uri == "about:srcdoc") return LinkRoute::Stay;
  if (web && userAsked) return LinkRoute::Browser;
  return LinkRoute::Refuse;
}

}  // namespace taldrove::shell
