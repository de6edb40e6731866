#include "core/downloader/verified_index.h"

#include <chrono>

#include "core/digest/sha256.h"
#include "core/json/read.h"
#include "core/json/write.h"
#include "core/platform/file.h"
#include "core/platform/paths.h"

namespace taldrove::downloader {

namespace {

// Times this close to the start of a check may share its clock tick (some
// file systems keep whole or even two seconds), so a write right after the
// check could leave them unchanged.
constexpr int64_t kRacyWindowNs = 2'000'000'000;

bool sameStat(const VerifiedEntry& e, const platform::FileInfo& fi) {
  return fi.isRegular && e.size == fi.size && e.mtimeNs == fi.mtimeNs && e.ctimeNs == fi.ctimeNs &&
         e.device == fi.device && e.inode == fi.inode;
}

bool sameStat(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.size == b.size && a.mtimeNs == b.mtimeNs && a.ctimeNs == b.ctimeNs && a.device == b.device &&
         a.inode == b.inode;
}

// An entry is kept as one array, [size, mtime_ns, ctime_ns, device, inode,
// sha256, checked_ns]: the index is read before every start of the game,
// and seven bare values read several times faster than an object of seven
// named members. The object form of earlier versions is still read.
Result<VerifiedEntry> entryFromArray(const json::Value& v) {
  const auto& items = v.items();
  if (items.size() != 7) return fail("a verified file needs 7 values, not " + std::to_string(items.size()));
  VerifiedEntry e;
  int64_t device = 0, inode = 0;
  TRY(json::read(items[0], e.size));
  TRY(json::read(items[1], e.mtimeNs));
  TRY(json::read(items[2], e.ctimeNs));
  TRY(json::read(items[3], device));
  TRY(json::read(items[4], inode));
  TRY(json::read(items[5], e.sha256));
  TRY(json::read(items[6], e.checkedNs));
  e.device = static_cast<uint64_t>(device);
  e.inode = static_cast<uint64_t>(inode);
  return e;
}

Result<VerifiedEntry> entryFromJson(const json::Value& v) {
  if (v.isArray()) return entryFromArray(v);
  TRY(json::expectObject(v, "a verified file"));
  VerifiedEntry e;
  int64_t device = 0, inode = 0;
  TRY(json::field(v, "size", e.size));
  TRY(json::field(v, "mtime_ns", e.mtimeNs));
  TRY(json::field(v, "ctime_ns", e.ctimeNs));
  TRY(json::field(v, "device", device));
  TRY(json::field(v, "inode", inode));
  TRY(json::field(v, "sha256", e.sha256));
  TRY(json::field(v, "checked_ns", e.checkedNs));
  e.device = static_cast<uint64_t>(device);
  e.inode = static_cast<uint64_t>(inode);
  return e;
}

}  // namespace

int64_t VerifiedIndex::nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<std::string> VerifiedIndex::fileName(std::string_view profileRoot) {
  // Named by a digest of the root: a root is any path the player chose, and
  // must not shape a file name in the state folder.
  auto hex = TRY(digest::sha256Hex(platform::clean(std::string(profileRoot))));
  return "verified-" + hex.substr(0, 16) + ".json";
}

VerifiedIndex VerifiedIndex::open(const std::string& stateDir, const std::string& profileRoot) {
  VerifiedIndex idx;
  idx.root_ = platform::clean(profileRoot);
  if (stateDir.empty()) return idx;
  // Without a name the index lives for this check only, like one with no state folder.
  auto name = fileName(profileRoot);
  if (!name) return idx;
  idx.stateDir_ = stateDir;
  idx.file_ = platform::join({stateDir, *name});
  idx.load(idx.root_);
  return idx;
}

VerifiedIndex VerifiedIndex::read(const std::string& stateDir, const std::string& indexFile) {
  VerifiedIndex idx;
  idx.stateDir_ = stateDir;
  idx.file_ = indexFile;
  idx.load({});
  return idx;
}

void VerifiedIndex::load(std::string_view expectedRoot) {
  auto doc = platform::readFile(file_);
  if (!doc) return;
  auto v = json::parse(*doc);
  if (!v || !v->isObject()) return;
  std::string root;
  if (!json::field(*v, "root", root) || (!expectedRoot.empty() && root != expectedRoot)) return;
  root_ = root;
  const json::Value* files = v->member("files");
  if (!files || !files->isObject()) return;
  for (const auto& [path, entry] : files->members()) {
    auto e = entryFromJson(entry);
    // One damaged entry costs only that file's quick check.
    if (e) entries_[path] = std::move(*e);
  }
}

std::set<std::string, std::less<>> VerifiedIndex::digests() const {
  std::set<std::string, std::less<>> out;
  for (const auto& [path, e] : entries_) {
    if (!e.sha256.empty()) out.insert(e.sha256);
  }
  return out;
}

bool VerifiedIndex::matches(const std::string& path, const std::string& dest, std::string_view sha256) const {
  auto it = entries_.find(path);
  if (it == entries_.end()) return false;
  const VerifiedEntry& e = it->second;
  if (e.sha256.empty() || e.sha256 != sha256) return false;
  if (std::max(e.mtimeNs, e.ctimeNs) > e.checkedNs - kRacyWindowNs) return false;
  auto fi = platform::fileInfo(dest);
  return fi && sameStat(e, *fi);
}

std::optional<std::string> VerifiedIndex::digestByStat(const std::string& path, const std::string& dest) const {
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.sha256.empty()) return std::nullopt;
  auto fi = platform::fileInfo(dest);
  if (!fi || !sameStat(it->second, *fi)) return std::nullopt;
  return it->second.sha256;
}

std::string VerifiedIndex::stateDir() const { return stateDir_; }

void VerifiedIndex::record(const std::string& path, const std::string& dest, std::string_view sha256,
                           const platform::FileInfo& before, int64_t startedNs) {
  auto after = platform::fileInfo(dest);
  if (!after || !after->isRegular || !sameStat(before, *after)) {
    entries_.erase(path);
    return;
  }
  VerifiedEntry e;
  e.size = after->size;
  e.mtimeNs = after->mtimeNs;
  e.ctimeNs = after->ctimeNs;
  e.device = after->device;
  e.inode = after->inode;
  e.sha256 = std::string(sha256);
  e.checkedNs = startedNs;
  entries_[path] = std::move(e);
}

void VerifiedIndex::forget(const std::string& path) { entries_.erase(path); }

size_t VerifiedIndex::size() const { return entries_.size(); }

Result<void> VerifiedIndex::save() const {
  if (file_.empty()) return {};
  if (auto made = platform::mkdirAll(stateDir_, 0755); !made)
    return failWrap("mkdir state dir", std::move(made).error());
  // Written compact: a profile of 10,000 files makes a record of megabytes,
  // read before every start of the game, and nobody reads it by eye.
  json::Writer w(false);
  w.beginObject().member("root", root_).key("files").beginObject();
  for (const auto& [path, e] : entries_) {
    w.key(path)
        .beginArray()
        .integer(e.size)
        .integer(e.mtimeNs)
        .integer(e.ctimeNs)
        .integer(static_cast<int64_t>(e.device))
        .integer(static_cast<int64_t>(e.inode))
        .string(e.sha256)
        .integer(e.checkedNs)
        .endArray();
  }
  w.endObject().endObject();
  return platform::writeFile(file_, w.str(), 0644, platform::Durability::synced);
}

}  // namespace taldrove::downloader
