#pragma once
// A ZIP archive opened for reading (libzip): its entries in central-directory
// order with name, folder flag and permission bits, and their contents with
// the checksum verified. One reader must not be used by two threads at once;
// open one per thread instead.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error/error.h"

struct zip;

namespace taldrove::archive {

struct EntryInfo {
  std::string name;  // "/" separates folders; a trailing "/" marks a folder
  bool isDir = false;
  // Permission bits for the file: 0444 when the archive marks it read-only,
  // else 0666 (the umask applies).
  unsigned perm = 0;
  uint64_t size = 0;  // uncompressed, as the central directory declares it
};

class ZipReader {
 public:
  // Fails with "open <path>: <reason>" when the file cannot be opened and
  // "<path>: <reason>" when it is no readable ZIP archive.
  static Result<ZipReader> open(const std::string& path);

  ZipReader(ZipReader&&) noexcept = default;
  ZipReader& operator=(ZipReader&&) noexcept = default;
  ~ZipReader();

  uint64_t count() const;
  Result<EntryInfo> entry(uint64_t index) const;

  // Hands the entry's contents to `sink` in blocks of `buffer`'s size. Data
  // beyond the declared size fails before it reaches the sink; data short of
  // it, or a checksum mismatch at the end, fails like a read error.
  Result<void> read(uint64_t index, const EntryInfo& info, std::string& buffer,
                    const std::function<Result<void>(std::string_view)>& sink) const;

 private:
  struct Closer {
    void operator()(zip* z) const;
  };
  explicit ZipReader(zip* z, std::string path) : archive_(z), path_(std::move(path)) {}
  std::unique_ptr<zip, Closer> archive_;
  std::string path_;
};

}  // namespace taldrove::archive
