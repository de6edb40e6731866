#pragma once
// The digest of a part file taken while its byte ranges are still arriving.
// Reading a large file back after the last byte would add a second pass at
// the end of every download; this walk follows the ranges in file order,
// reading each one back from the page cache up to where its writer has got,
// so the digest is ready moments after the transfer ends.
//
// It reads the file, not the received blocks, so it sees exactly what the
// final file holds: bytes a short range never wrote are read as the file has
// them. When a range wrote beyond its own end (a server answered a range
// with the whole file) earlier parts may have changed behind the walk, and
// the result is withheld so the caller reads the whole file instead.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/downloader/byte_range.h"
#include "core/platform/file.h"

namespace taldrove::downloader {

class RunningDigest {
 public:
  // `ranges` cover [0, size) in order without gaps.
  RunningDigest(const platform::File& part, std::vector<ByteRange> ranges, int64_t size);
  ~RunningDigest();
  RunningDigest(const RunningDigest&) = delete;
  RunningDigest& operator=(const RunningDigest&) = delete;

  // Called by range `i`'s writer: its bytes are written from its first byte
  // up to (not including) `end`.
  void wrote(size_t i, int64_t end);
  // Range `i` writes no more.
  void ended(size_t i);
  // Once every range has ended: the lower-case hexadecimal digest of the
  // file, or nothing when this walk cannot vouch for it.
  std::optional<std::string> result();
  // Abandons the walk (a range failed); result() then gives nothing.
  void stop();

 private:
  void run();

  const platform::File& part_;
  const std::vector<ByteRange> ranges_;
  const int64_t size_;
  std::unique_ptr<std::atomic<int64_t>[]> written_;
  std::unique_ptr<std::atomic<bool>[]> ended_;
  std::atomic<bool> outside_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::string> digest_;
  std::thread thread_;
};

}  // namespace taldrove::downloader
