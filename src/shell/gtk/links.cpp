/*
 * Sorts a link by its lower-cased scheme and by how it was opened; the checks run in order, and
 * what none accepts is refused.
 */
#include "shell/gtk/links.h"

#include <string>

#include "core/text/ascii.h"

namespace taldrove::shell {

static std::string scheme(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  return text::lowerAscii(uri.substr(0, colon));
}

LinkRoute routeLink(std::string_view uri, bool newWindow, bool userAsked) {
  std::string s = scheme(uri);
  bool web = s == "http" || s == "https";
  if (newWindow) return web ? LinkRoute::browser : LinkRoute::refuse;
  if (s == "app" && uri.starts_with("app://localhost/")) return LinkRoute::stay;
  if (uri == "about:blank" || uri == "about:srcdoc") return LinkRoute::stay;
  if (web && userAsked) return LinkRoute::browser;
  return LinkRoute::refuse;
}

}  // namespace taldrove::shell
