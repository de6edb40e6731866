#pragma once
// The one kind of file the launcher writes at its end instead of through
// NewFile: its own support log in the state folder, where a reader must see
// each line as soon as it is written. Never a profile file.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/platform/fd.h"

namespace taldrove::platform {

class AppendFile {
 public:
  // Opens `path` for appending, creating it with `mode` when missing. A
  // symbolic link or a file with a second name is refused.
  static Result<AppendFile> open(const std::string& path, unsigned mode = 0600);
  AppendFile() = default;

  // One write of the whole of `data`: lines from several threads or
  // processes do not interleave.
  Result<void> append(std::string_view data);
  Result<int64_t> size() const;
  bool isOpen() const { return fd_.valid(); }

 private:
  AppendFile(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;
  std::string path_;
};

}  // namespace taldrove::platform
