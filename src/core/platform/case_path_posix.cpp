#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "core/platform/case_path.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/text/ascii.h"

namespace taldrove::platform {

namespace {

bool exists(const std::string& path) {
  struct stat st = {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The spelling of `name` inside `dir`, or "" when nothing there matches.
std::string spellingIn(const std::string& dir, std::string_view name) {
  auto entries = readDir(dir);
  if (!entries) return "";
  // readDir sorts by bytes, so the first match is the same on every run.
  for (auto& e : *entries) {
    if (text::equalsIgnoringAsciiCase(e.name, name)) return std::move(e.name);
  }
  return "";
}

bool hasDotDot(std::string_view rel) {
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    if (rel.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

std::string resolveCasePath(std::string_view root, std::string_view rel) {
  std::string path(root.empty() ? "." : root);
  if (path.find('\0') != std::string::npos || rel.find('\0') != std::string_view::npos) return join({root, rel});
  // Most paths are spelled as they exist: one lstat answers for every
  // element at once. A ".." element is left to clean() and is not taken on
  // the kernel's word (it would follow a link before going up).
  if (!hasDotDot(rel) && exists(path + "/" + std::string(rel))) return clean(path + "/" + std::string(rel));
  bool resolving = true;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view el = rel.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    std::string next = path + "/" + std::string(el);
    if (resolving && el != ".." && !exists(next)) {
      if (std::string found = spellingIn(path, el); !found.empty()) {
        next = path + "/" + found;
      } else {
        // Below a missing element nothing exists to match.
        resolving = false;
      }
    }
    path = std::move(next);
  }
  return clean(path);
}

}  // namespace taldrove::platform
