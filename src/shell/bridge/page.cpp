/*
 * Answers what a shell needs to serve its page: which linked-in file a URL path names, which
 * content type and policy go with it, and which script ties page and launcher together. A found
 * file's path is what mimeType expects. The views from mimeType, contentSecurityPolicy and
 * bootstrapScript point at static storage, so callers may keep them, while injectIntoHead builds a
 * new string.
 */
#include "shell/bridge/page.h"

#include "app/build_settings.h"
#include "core/json/write.h"
#include "core/platform/paths.h"
#include "core/text/ascii.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

// Symbols of the embedded file (cmake/Embed.cmake) keep their assembler names.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" const char launcher_bridge_js_start[];
extern "C" const char launcher_bridge_js_end[];
// NOLINTEND(readability-identifier-naming)

namespace taldrove::bridge {

const PageFile* Page::find(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& f : files_) {
    // The match is exact, case included, and the pointer leads into the caller's table, which must
    // outlive its use.
    if (f.path == path) return &f;
  }
  return nullptr;
}

std::string_view mimeType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  std::string_view name = platform::lastElement(path);
  // The last dot decides, so "app.min.js" is looked up as ".js"; a name with no dot or an
  // extension not in the table falls back to the generic binary type.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext = text::lowerAscii(name.substr(dot));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::string_view contentSecurityPolicy() {
  return "default-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self' data:; font-src 'self' data:; "
         "style-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

std::string_view bootstrapScript() {
  // Built once: the embedded script with the build settings written in as a
  // JSON object (our encoder escapes < > & so nothing can end the script).
  static const std::string kScript = [] {
    std::string s(launcher_bridge_js_start, static_cast<size_t>(launcher_bridge_js_end - launcher_bridge_js_start));
    const auto& b = app::buildSettings();
    json::Writer w;
    w.beginObject()
        .member("realmWebsiteBase", b.realmWebsiteBase)
        .member("defaultLogonAddress", b.defaultLogonAddress)
        .member("communityChatUrl", b.communityChatUrl)
        .endObject();
    static constexpr std::string_view kMarker = "/*@BUILD_SETTINGS@*/ {}";
    // Only the first marker is replaced, its own "{}" included; a script without the marker stays
    // as it was embedded.
    if (auto at = s.find(kMarker); at != std::string::npos) s.replace(at, kMarker.size(), w.str());
    return s;
  }();
  return kScript;
}

std::string injectIntoHead(std::string_view html, std::string_view tag) {
  // Tags match in either case, and positions found in this copy are used to cut html, so lowering
  // must keep the length.
  std::string low = text::lowerAscii(html);
  size_t at = 0;
  // "<head" but not "<header".
  for (auto head = low.find("<head"); head != std::string::npos; head = low.find("<head", head + 1)) {
    char next = head + 5 < low.size() ? low[head + 5] : '\0';
    if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;
    // In "<html><head><title>" the tag starts at 6 and its '>' is at 11, so the insertion goes to
    // 12, before "<title>"; a tag that never closes leaves it at 0.
    auto close = low.find('>', head);
    if (close != std::string::npos) at = close + 1;
    break;
  }
  std::string out;
  out.reserve(html.size() + tag.size());
  out.append(html.substr(0, at)).append(tag).append(html.substr(at));
  return out;
}

}  // namespace taldrove::bridge
