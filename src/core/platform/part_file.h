#pragma once
// The files a download works with: the `.part` file that bytes arrive in
// (written at given offsets by several threads at once, or from the start by
// one), and a plain reader for digests.
//
// Errors carry the system error number and read "<op> <path>: <reason>".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace taldrove::platform {

class PartFile {
 public:
  // A new, empty part file at `path`, open for reading and writing. An
  // existing file there is removed first rather than opened: inside a profile
  // it could be a hard link whose other names must keep their content.
  static Result<PartFile> createFresh(const std::string& path, unsigned mode);

  PartFile() = default;
  PartFile(PartFile&& o) noexcept;
  PartFile& operator=(PartFile&& o) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  // Sets the length: cut, or extended with zero bytes.
  Result<void> setLength(int64_t length);
  // Writes all of `data` at `offset`. Needs no shared file position, so any
  // number of threads may write disjoint (or even overlapping) spans at once.
  Result<void> writeAt(std::string_view data, int64_t offset);
  // Writes at the current position; returns how many bytes went out before a
  // failure, so a caller can count partial writes.
  size_t write(std::string_view data, Result<void>& outcome);
  // Reads up to `size` bytes at `offset`; 0 at the end of the file.
  Result<size_t> readAt(char* buf, size_t size, int64_t offset) const;
  Result<int64_t> length() const;
  Result<void> close();

  const std::string& path() const { return path_; }
  bool isOpen() const { return fd_ >= 0; }

 private:
  PartFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// A file opened for reading from the start, owned by the object.
class InFile {
 public:
  static Result<InFile> open(const std::string& path);

  InFile(InFile&& o) noexcept;
  InFile& operator=(InFile&& o) noexcept;
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  ~InFile();

  // Up to `size` bytes; 0 at the end of the file.
  Result<size_t> read(char* buf, size_t size);

 private:
  InFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace taldrove::platform
