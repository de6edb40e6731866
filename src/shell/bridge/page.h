#pragma once
// The page a shell serves: files linked into the executable at build time
// (see cmake/Frontend.cmake), looked up by their URL path, and the bootstrap
// script that gives the page `window.launcher`.

#include <span>
#include <string>
#include <string_view>

namespace taldrove::bridge {

struct PageFile {
  std::string_view path;  // URL path, e.g. "/index.html", "/assets/index-3f2a.js"
  std::string_view data;
};

class Page {
 public:
  explicit Page(std::span<const PageFile> files) : files_(files) {}
  // "/" means "/index.html"; nullptr when there is no such file.
  const PageFile* find(std::string_view path) const;
  std::span<const PageFile> files() const { return files_; }

 private:
  std::span<const PageFile> files_;
};

// The MIME type a file is served with, from its extension. Scripts must be
// text/javascript: WebKit refuses module scripts of any other type.
std::string_view mimeType(std::string_view path);

// The Content-Security-Policy both shells serve the page with: its scripts,
// requests, fonts and images come from its own origin only (images and fonts
// also as data: addresses, which Vite may inline), no plug-ins, no <base>,
// no form posts, and no page may frame it. Styles may be inline: the page's
// components set style attributes. The window's bootstrap and replies are
// injected by WebKit itself, which a policy does not cover.
std::string_view contentSecurityPolicy();

// The bootstrap (launcher-bridge.js) this executable was built with.
std::string_view bootstrapScript();

// `html` with `tag` placed right after the opening <head> (or at the start
// when there is none), so it runs before any script of the page.
std::string injectIntoHead(std::string_view html, std::string_view tag);

}  // namespace taldrove::bridge
