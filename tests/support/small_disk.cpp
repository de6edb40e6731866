/*
 * Mounts a tmpfs in the constructor, detaches it in the destructor, and can use up its room in
 * between. A failed mount is kept as text for the caller instead of being thrown.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace taldrove::testkit {

SmallDisk::SmallDisk(const std::string& where, bool readOnly, const std::string& options) : where_(where) {
  std::filesystem::create_directories(where);
  unsigned long flags = readOnly ? MS_RDONLY : 0;
  if (::mount("tmpfs", where.c_str(), "tmpfs", flags, options.c_str()) == 0)
    mounted_ = true;
  else
    error_ = std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH unhooks the mount even while a file in it is open, where a plain unmount would fail
  // with EBUSY.
  if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
}

// Needs mounted() to be true: both steps end only on an error, so on a plain folder they would use
// up the disk beneath it.
void SmallDisk::fill() const {
  // Blocks first, in one file, then inodes with empty files.
  int fd = ::open((where_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  for (int i = 0;; ++i) {
    int e = ::open((where_ + "/inode-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (e < 0) break;
    ::close(e);
  }
}

}  // namespace taldrove::testkit
