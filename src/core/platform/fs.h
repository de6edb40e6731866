#pragma once
// File-system primitives with the launcher's error texts ("op path: reason",
// carrying errno so callers can classify not-found and cross-device).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace taldrove::platform {

struct FileInfo {
  bool isDir = false;
  int64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;
};

// Information about the file a path names (links followed). "stat PATH: ...".
Result<FileInfo> fileInfo(const std::string& path);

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

Result<std::string> readFile(const std::string& path);
// Creates or truncates `path` with `mode` (before the umask) and writes `bytes`.
Result<void> writeFile(const std::string& path, std::string_view bytes, unsigned mode = 0644);
// Replaces `to` by `from` in one step.
Result<void> rename(const std::string& from, const std::string& to);
Result<void> remove(const std::string& path);

// A second name `target` for the file `source`. "link SOURCE TARGET: ...".
Result<void> hardLink(const std::string& source, const std::string& target);

// Copies the bytes of `source` to `target` (created or truncated, 0666 before
// the umask), cloning or copying in the kernel where the file system can and
// streaming through a buffer otherwise. On failure the target is deleted.
Result<void> copyFile(const std::string& source, const std::string& target);

// Whether two paths lie on one volume: a relative path counts as the same;
// otherwise the devices of each path's nearest existing ancestor are compared.
bool sameVolume(std::string_view a, std::string_view b);

}  // namespace taldrove::platform
