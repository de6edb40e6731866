#include <sys/statvfs.h>

#include <cerrno>

#include "core/platform/disk_space.h"

namespace taldrove::platform {

Result<uint64_t> freeSpace(const std::string& path) {
  struct statvfs st = {};
  if (::statvfs(path.c_str(), &st) != 0) return failSys("statfs " + path, errno);
  // f_bavail, not f_bfree: the blocks kept for the superuser are no use to a player.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

}  // namespace taldrove::platform
