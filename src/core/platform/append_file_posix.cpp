/*
 * Opens a file for appending, vets it through its descriptor, and does all later writing and
 * measuring through that same descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/append_file.h"

namespace taldrove::platform {

Result<AppendFile> AppendFile::open(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return failSys("open " + path, errno);
  // Owned before the checks, so a refusal below also closes it.
  Fd owned(fd);
  struct stat st = {};
  if (::fstat(fd, &st) != 0) return failSys("stat " + path, errno);
  // Judged from the open descriptor, not the path, so the file checked is the one written.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return fail("open " + path + ": not a plain file with a single name");
  return AppendFile(std::move(owned), path);
}

Result<void> AppendFile::append(std::string_view data) {
  // A short write goes on with the rest: 60 of 100 bytes taken leaves 40. EINTR retries the same
  // bytes.
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failSys("write " + path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<int64_t> AppendFile::size() const {
  struct stat st = {};
  if (::fstat(fd_.get(), &st) != 0) return failSys("stat " + path_, errno);
  return static_cast<int64_t>(st.st_size);
}

}  // namespace taldrove::platform
