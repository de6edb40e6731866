#include <cstdlib>
#include <vector>

#include "core/platform/paths.h"

namespace taldrove::platform {

std::string parent(std::string_view path) {
  size_t slash = path.rfind(kSeparator);
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string_view lastElement(std::string_view path) {
  size_t slash = path.rfind(kSeparator);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view el = path.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(el);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // Returned rather than assigned: g++ 12 at -O2 and above warns about the
  // assignment with a false -Wrestrict.
  if (out.empty()) return ".";
  return out;
}

std::string join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  bool any = false;
  for (auto e : elements) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  if (!any) return "";
  return clean(joined);
}

std::string fromSlash(std::string_view path) { return std::string(path); }

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Result<std::string> userDataDir() {
  // A relative value is to be ignored: it would name a different folder
  // from every working folder the launcher is started in.
  if (auto xdg = env("XDG_DATA_HOME"); !xdg.empty() && xdg.front() == '/') return xdg;
  if (auto home = env("HOME"); !home.empty()) return join({home, ".local/share"});
  return fail("neither $XDG_DATA_HOME nor $HOME is defined");
}

Result<std::string> userConfigDir() {
  if (auto xdg = env("XDG_CONFIG_HOME"); !xdg.empty() && xdg.front() == '/') return xdg;
  if (auto home = env("HOME"); !home.empty()) return join({home, ".config"});
  return fail("neither $XDG_CONFIG_HOME nor $HOME is defined");
}

std::string configDir(std::string_view configHome, std::string_view profilesSubdir) {
  // The state folder's parent, below the configuration home instead of the data home.
  std::string state = stateDir("/", profilesSubdir);
  return join({configHome, state.substr(1, state.size() - 1 - std::string_view("/state").size())});
}

std::string profilesDir(std::string_view dataDir, std::string_view profilesSubdir) {
  return join({dataDir, fromSlash(profilesSubdir)});
}

std::string stateDir(std::string_view dataDir, std::string_view profilesSubdir) {
  std::string sub = fromSlash(profilesSubdir);
  // Drop the last element, as a directory-of operation would.
  std::string up = clean(parent(sub));
  std::string base = (up == "." || up == "/") ? sub : up;
  return join({dataDir, base, "state"});
}

}  // namespace taldrove::platform
