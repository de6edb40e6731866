/*
 * Turns a folder into manifest entries, and holds the glob matching and address building that this
 * needs. scanFolder takes the sorted paths from listFiles, hashes the files on several threads
 * that share one counter, and only after joining them fills in the addresses and the required
 * flags. listFiles decides what may be published, so code that copies or chunks a folder goes
 * through it to get the same selection. The matcher backtracks by recursion over string views.
 */
#include "folder_manifest.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "core/digest/file_digest.h"
#include "core/platform/paths.h"

namespace taldrove::tool {

namespace fs = std::filesystem;

namespace {

// "[...]" at the start of `p`; the class's length is stored in `len`, or
// nullopt when the bracket is not closed (then it is an ordinary character).
std::optional<bool> classMatches(std::string_view p, char c, size_t& len) {
  // A "]" directly after "[" or "[!" is a member, not the end, which is what `first` keeps track
  // of. For "[!a-c]x" the scan starts at 2, takes a-c as one range, stops on the "]" at 5 and
  // stores 6.
  size_t i = 1;
  bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negate) ++i;
  bool hit = false;
  bool first = true;
  while (i < p.size() && (first || p[i] != ']')) {
    first = false;
    char lo = p[i];
    // A "-" just before the closing bracket is an ordinary member, so "[a-]" matches "a" or "-".
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      if (c >= lo && c <= p[i + 2]) hit = true;
      i += 3;
    } else {
      if (c == lo) hit = true;
      ++i;
    }
  }
  if (i >= p.size()) return std::nullopt;
  len = i + 1;
  return hit != negate;
}

bool matchFrom(std::string_view p, std::string_view s) {
  while (!p.empty()) {
    if (p.starts_with("**")) {
      std::string_view rest = p.substr(2);
      if (rest.starts_with('/')) {
        // "**/" also stands for no folder at all.
        rest.remove_prefix(1);
        for (size_t k = 0; k <= s.size(); ++k)
          if ((k == 0 || s[k - 1] == '/') && matchFrom(rest, s.substr(k))) return true;
        return false;
      }
      for (size_t k = 0; k <= s.size(); ++k)
        if (matchFrom(rest, s.substr(k))) return true;
      return false;
    }
    if (p[0] == '*') {
      // The rest is tried before the slash ends the loop, so the star may stop right in front of a
      // slash but never crosses it.
      for (size_t k = 0; k <= s.size(); ++k) {
        if (matchFrom(p.substr(1), s.substr(k))) return true;
        if (k < s.size() && s[k] == '/') break;
      }
      return false;
    }
    // Comes after the stars because those can match nothing, while each pattern element below
    // needs one character of the path.
    if (s.empty()) return false;
    if (p[0] == '?') {
      if (s[0] == '/') return false;
      p.remove_prefix(1);
      s.remove_prefix(1);
      continue;
    }
    if (p[0] == '[') {
      size_t len = 0;
      if (auto m = classMatches(p, s[0], len)) {
        // The slash is refused even when the class is negated: "[!a]" must not cross into another
        // folder.
        if (!*m || s[0] == '/') return false;
        p.remove_prefix(len);
        s.remove_prefix(1);
        continue;
      }
    }
    if (p[0] == '\\' && p.size() > 1) p.remove_prefix(1);
    if (p[0] != s[0]) return false;
    p.remove_prefix(1);
    s.remove_prefix(1);
  }
  return s.empty();
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view path) {
  if (pattern.find('/') == std::string_view::npos) path = platform::lastElement(path);
  return matchFrom(pattern, path);
}

std::string fileUrl(std::string_view baseUrl, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(baseUrl);
  while (!out.empty() && out.back() == '/') out.pop_back();
  out += '/';
  // Unsigned, because a negative char is out of range for isalnum and would index kHex below zero.
  // A space, 0x20, becomes "%20".
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool isChunkFile(const std::string& path) { return path.ends_with(".zck"); }

bool isHiddenOrBackup(std::string_view name) { return name.starts_with('.') || name.ends_with('~'); }

Result<std::vector<std::string>> listFiles(const std::string& dir, bool includeHidden) {
  std::vector<std::string> paths;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(dir, ec);
  if (ec) return fail("read folder " + quote(dir) + ": " + ec.message());
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
  if (ec) return fail("read folder " + quote(dir) + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail("read folder " + quote(dir) + ": " + ec.message());
    std::error_code fileEc;
    const std::string rel = it->path().lexically_relative(dir).generic_string();
    if (!includeHidden && isHiddenOrBackup(it->path().filename().string())) {
      // Skipping the entry alone would still walk into a hidden folder, so its whole subtree is
      // cut off here.
      if (it->is_directory(fileEc) && !it->is_symlink(fileEc)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(fileEc)) {
      // Judged by where the link finally leads, through any links on the way.
      fs::path target = fs::weakly_canonical(it->path(), fileEc);
      // Compared element by element, so with the root /srv/a a target in /srv/ab counts as
      // outside, which a plain text prefix would miss.
      auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
      if (fileEc || r != root.end())
        return fail("the link " + quote(rel) + " leads out of --dir" +
                    (fileEc ? std::string() : " (to " + quote(target.string()) + ")") +
                    ": copy the file in, or remove the link");
    }
    if (!it->is_regular_file(fileEc)) continue;
    // The zchunk files of `chunk` are found by their suffix, never listed:
    // the manifest and its signature stay what they were without them.
    if (isChunkFile(it->path().filename().string())) continue;
    paths.push_back(rel);
  }
  // A failing increment moves the iterator to the end, so without this check a broken walk would
  // pass for a complete one.
  if (ec) return fail("read folder " + quote(dir) + ": " + ec.message());
  std::sort(paths.begin(), paths.end());
  return paths;
}

Result<std::vector<manifest::File>> scanFolder(const FolderOptions& opt) {
  std::error_code ec;
  if (!fs::is_directory(opt.dir, ec)) return fail("--dir " + quote(opt.dir) + ": not a folder");

  std::vector<manifest::File> files;
  for (auto& path : TRY(listFiles(opt.dir, opt.includeHidden))) {
    manifest::File f;
    f.path = std::move(path);
    files.push_back(std::move(f));
  }

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errMutex;
  std::optional<Error> firstError;
  auto work = [&] {
    for (;;) {
      // Hands each index to one worker, which is why the writes to files[i] below need no lock;
      // the vector must not grow while workers run.
      size_t i = next.fetch_add(1);
      if (i >= files.size() || failed) return;
      // Size and digest from one read, so they always describe the same bytes.
      auto h = digest::sha256File((fs::path(opt.dir) / files[i].path).string());
      if (!h) {
        std::lock_guard g(errMutex);
        if (!firstError) firstError = std::move(h).error();
        failed = true;
        return;
      }
      files[i].sha256 = std::move(h->hex);
      files[i].size = h->size;
    }
  };
  unsigned n = opt.threads ? opt.threads : std::max(1u, std::thread::hardware_concurrency());
  // No more threads than files, and at least one for an empty folder, where work() returns at
  // once.
  n = static_cast<unsigned>(std::min<size_t>(n, std::max<size_t>(files.size(), 1)));
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < n; ++t) workers.emplace_back(work);
  work();
  for (auto& w : workers) w.join();
  if (firstError) return fail(std::move(*firstError));

  for (auto& f : files) {
    f.url = fileUrl(opt.baseUrl, f.path);
    f.required = std::none_of(opt.optionalGlobs.begin(), opt.optionalGlobs.end(),
                              [&](const std::string& g) { return globMatch(g, f.path); });
  }
  return files;
}

}  // namespace taldrove::tool
