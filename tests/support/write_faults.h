#pragma once
// Helpers for the one write path: the siblings it leaves, and a way to make
// its writes fail (the tests run as root, so folder permissions stop nothing).

#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

namespace taldrove::testkit {

// The write path's sibling files in `dir` (names only, sorted).
std::vector<std::string> siblingsIn(const std::string& dir);

// While it lives, no file of this process may grow beyond `bytes`: writes
// past it fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  struct sigaction oldAction_ {};
};

}  // namespace taldrove::testkit
