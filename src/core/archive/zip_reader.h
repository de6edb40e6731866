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
  unsigned perm = 0;  // permission bits (0777 at most)
  uint64_t size = 0;  // uncompressed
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

  // Hands the entry's contents to `sink` in blocks of `buffer`'s size; the
  // checksum is checked at the end, and a mismatch fails like a read error.
  Result<void> read(uint64_t index, std::string_view name, std::string& buffer,
                    const std::function<Result<void>(std::string_view)>& sink) const;

 private:
  struct Closer {
    void operator()(zip* z) const;
  };
  explicit ZipReader(zip* z, std::string path) : z_(z), path_(std::move(path)) {}
  std::unique_ptr<zip, Closer> z_;
  std::string path_;
};

}  // namespace taldrove::archive
