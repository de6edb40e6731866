/*
 * Lists the write path's sibling files, and lowers the process's file-size limit for the life of
 * an object.
 */
#include "support/write_faults.h"

#include <algorithm>
#include <filesystem>

#include "core/platform/file.h"

namespace taldrove::testkit {

std::vector<std::string> siblingsIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (platform::isSiblingName(name)) out.push_back(name);
  }
  std::ranges::sort(out);
  return out;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  // Comes before the limit drops: by default SIGXFSZ ends the process at the first write past it.
  sigaction(SIGXFSZ, &ignore, &oldAction_);
  getrlimit(RLIMIT_FSIZE, &old_);
  rlimit limit = old_;
  // Only the soft limit changes, since an unprivileged process could not raise a lowered hard
  // limit again.
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &old_);
  sigaction(SIGXFSZ, &oldAction_, nullptr);
}

}  // namespace taldrove::testkit
