#pragma once
// File-system primitives with the launcher's error texts ("op path: reason",
// carrying errno so callers can classify not-found and cross-device).
// Producing files lives in file.h. A path holding a NUL byte is refused by
// every function here and there (EINVAL) rather than cut short by the system.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace taldrove::platform {

struct FileInfo {
  bool isDir = false;
  bool isRegular = false;
  bool isSymlink = false;  // only with Links::noFollow
  unsigned perm = 0;       // permission bits
  int64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;
  // Last change of the contents and of the file's record (a new name, link
  // count or mode also moves it), in nanoseconds since 1970.
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
};

enum class Links { follow, noFollow };

// What lies at `path`; `Links::noFollow` describes a symbolic link at the end
// of the path itself. A missing path fails with "stat PATH: ..." whose error
// answers notExist().
Result<FileInfo> fileInfo(const std::string& path, Links links = Links::follow);

// Refuses a path that holds a NUL byte: "OP PATH: path contains a NUL byte".
Result<void> checkPath(std::string_view op, std::string_view path);

struct DirEntry {
  std::string name;
  bool isDir = false;  // the entry itself is a folder (a link to one is not)
};

// The entries of a folder sorted by name in byte order, without "." and "..".
// Fails as a whole when any part of the listing fails.
Result<std::vector<DirEntry>> readDir(const std::string& path);

// Creates the folder and its missing ancestors. "mkdir PATH: ...".
Result<void> mkdirAll(const std::string& path, unsigned mode = 0755);

// The path made absolute against the working folder, and cleaned.
Result<std::string> absolute(std::string_view path);

// The user's temporary folder: $TMPDIR, else /tmp.
std::string tempDir();

Result<std::string> readFile(const std::string& path);
// Replaces `to` by `from` in one step.
Result<void> rename(const std::string& from, const std::string& to);
// Renames `from` to `to` only when nothing exists at `to` (a plain rename
// would replace a file there, or an empty folder).
Result<void> renameNoReplace(const std::string& from, const std::string& to);
// Whether a rename failed only because the file system knows no rename
// flags (EINVAL, ENOSYS, EOPNOTSUPP): plain renames can do the work there.
bool renameFlagRefused(int errnum);
// Removes a file or an empty folder; a missing path is success.
Result<void> remove(const std::string& path);

// A second name `target` for the file `source` names; a symbolic link at
// `source` is followed, so the new name is the file it points to, never a
// copy of the link (which could dangle). "link SOURCE TARGET: ...".
Result<void> hardLink(const std::string& source, const std::string& target);

// Copies the bytes of `source` (links followed) to `target` through a
// NewFile (0666 before the umask): cloned or copied in the kernel where the
// file system can, streamed through a buffer otherwise. The target is the old
// file or the whole copy, never a part of it.
Result<void> copyFile(const std::string& source, const std::string& target);

// `target` as a reflink of `source` (links followed): a new file sharing the
// source's blocks until either is written, so no bytes move and no room is
// taken. Fails where the file system cannot (EOPNOTSUPP, EXDEV, EINVAL...),
// leaving nothing at `target`. copyFile tries this first.
Result<void> cloneFile(const std::string& source, const std::string& target);

// Whether two paths lie on one volume: a relative path counts as the same;
// otherwise the devices of each path's nearest existing ancestor are compared.
bool sameVolume(std::string_view a, std::string_view b);

}  // namespace taldrove::platform
