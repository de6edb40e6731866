#pragma once
// File operations whose form differs between operating systems, beside
// fs.h: creating files exclusively (under unique names), renaming without
// replacing, what lies at a path, and the temporary folder.
//
// Errors carry the system error number and read "<op> <path>: <reason>".

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace taldrove::platform {

// The user's temporary folder: $TMPDIR, else /tmp.
std::string tempDir();

struct PathInfo {
  bool exists = false;
  bool isDir = false;
  bool isRegular = false;
  bool isSymlink = false;
  unsigned perm = 0;  // permission bits
};

// What lies at `path`; a missing path (or a missing folder on the way) gives
// exists = false. `follow` follows a symbolic link at the end of the path.
Result<PathInfo> pathInfo(const std::string& path, bool follow);

// An open file written from the start, owned by the object (closed with it).
class OutFile {
 public:
  // A new file in `dir` named `prefix` + six random characters + `suffix`,
  // created exclusively with permission bits `mode`, so it can never be a
  // file that someone else (or a link) already holds.
  static Result<OutFile> createUnique(const std::string& dir, std::string_view prefix, std::string_view suffix,
                                      unsigned mode);
  // A new file at `path`, created exclusively: fails (EEXIST) when anything,
  // a dangling link included, is already there.
  static Result<OutFile> createExclusive(const std::string& path, unsigned mode);
  // A new, empty file at `path`. An existing file there is removed first
  // rather than truncated: it might be a hard link whose other names must keep
  // their content.
  static Result<OutFile> createFresh(const std::string& path, unsigned mode);

  OutFile(OutFile&& o) noexcept;
  OutFile& operator=(OutFile&& o) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  // Writes all of `data` at the current end; fails with the system error, or
  // "short write" when the system stops writing without one.
  Result<void> write(std::string_view data);
  // Closing reports what the system only finds out then (e.g. a full disk on
  // a network file system).
  Result<void> close();
  const std::string& path() const { return path_; }

 private:
  OutFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Renames `from` to `to` only when nothing exists at `to` (a plain rename
// would replace a file there, or an empty folder).
Result<void> renameNoReplace(const std::string& from, const std::string& to);
// Removes a file; a missing file is success.
Result<void> removeFile(const std::string& path);

}  // namespace taldrove::platform
