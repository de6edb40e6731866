#pragma once
// What the launcher last verified in one profile: per manifest path the
// file's size, modification and change times, device, inode and the SHA-256
// it was checked against. A later sync takes a file whose stat still matches
// its entry (and whose expected digest is the same) as verified without
// reading it; any difference — a touched file, a new inode, a moved change
// time as a hard-linked base file that the player replaced shows — sends the
// file through the full digest check again.
//
// The index lives in the state folder, one file per profile, written whole
// through the one write layer after every sync. A missing or damaged index
// only costs a full check. One sync owns one VerifiedIndex; it is not shared
// between threads.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/platform/fs.h"

namespace taldrove::downloader {

struct VerifiedEntry {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string sha256;
  // When the digest check that produced this entry began. A file changed in
  // the same clock tick as its check could keep its times; such an entry is
  // not trusted (see matches()).
  int64_t checkedNs = 0;
};

class VerifiedIndex {
 public:
  // The index of the profile at `profileRoot`, kept in `stateDir`. An index
  // file that is missing, unreadable or written for another root starts empty.
  static VerifiedIndex open(const std::string& stateDir, const std::string& profileRoot);

  // The index kept in the file `indexFile` of `stateDir`, for whichever
  // profile it names (a sweep over every profile's index).
  static VerifiedIndex read(const std::string& stateDir, const std::string& indexFile);

  // The file name, in the state folder, of the index for `profileRoot`.
  static Result<std::string> fileName(std::string_view profileRoot);

  // Whether the file at `dest` (manifest path `path`) is, by its stat alone,
  // the file verified earlier against `sha256`.
  bool matches(const std::string& path, const std::string& dest, std::string_view sha256) const;

  // The digest `dest` was verified against, when its stat still matches its
  // entry. Only a hint, never a reason to take a file as right: it tells a
  // file known to be another version from one that must be read, and which
  // kept zchunk header describes it.
  std::optional<std::string> digestByStat(const std::string& path, const std::string& dest) const;

  // The state folder the index lives in ("" when not set).
  std::string stateDir() const;

  // Records `dest` as verified against `sha256`, with `before` the stat
  // taken before the digest was read and `startedNs` when reading began. The
  // entry is dropped instead when the file changed while it was read.
  void record(const std::string& path, const std::string& dest, std::string_view sha256,
              const platform::FileInfo& before, int64_t startedNs);
  void forget(const std::string& path);

  // Writes the index; a state folder that is not set makes this a no-op.
  Result<void> save() const;

  size_t size() const;
  const std::string& filePath() const { return file_; }
  // The profile folder the index describes.
  const std::string& root() const { return root_; }
  // Every digest some entry was verified against.
  std::set<std::string, std::less<>> digests() const;

  // The wall clock in nanoseconds, as file times are kept.
  static int64_t nowNs();

 private:
  // Reads file_; an index written for another root than `expectedRoot`
  // (when given) stays empty.
  void load(std::string_view expectedRoot);

  std::string file_;
  std::string stateDir_;
  std::string root_;
  std::map<std::string, VerifiedEntry> entries_;
};

}  // namespace taldrove::downloader
