#include <fcntl.h>
#include <stdio.h>  // NOLINT(modernize-deprecated-headers): renameat2 is declared here, not in <cstdio>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/platform/folder_swap.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/platform/refusals.h"

namespace taldrove::platform {

Result<std::string> makeUniqueFolder(const std::string& dir, std::string_view prefix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return failSys("getrandom", errno);
    std::string name(prefix);
    for (unsigned char b : bytes) name += kAlphabet[b % 36];
    std::string path = join({dir, name});
    if (::mkdir(path.c_str(), 0755) == 0) return path;
    if (errno != EEXIST) return failSys("mkdir " + path, errno);
  }
  return failSys("mkdir " + join({dir, std::string(prefix) + "*"}), EEXIST);
}

Result<void> exchange(const std::string& a, const std::string& b) {
  int e = refusedForTesting(Call::renameExchange);
  if (e == 0 && ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (e == 0) e = errno;
  if (!renameFlagRefused(e)) return failSys("exchange " + a + " " + b, e);
  // A file system without the exchange: three renames, through a name beside
  // `a`. A kill between them leaves `b` missing for a moment, never mixed.
  std::string aside = a + ".exchange";
  if (::rename(b.c_str(), aside.c_str()) != 0) return failSys("exchange " + a + " " + b, errno);
  if (::rename(a.c_str(), b.c_str()) != 0) {
    int failed = errno;
    (void)::rename(aside.c_str(), b.c_str());
    return failSys("exchange " + a + " " + b, failed);
  }
  if (::rename(aside.c_str(), a.c_str()) != 0) return failSys("exchange " + a + " " + b, errno);
  return {};
}

Result<void> removeTree(const std::string& path) {
  std::error_code ec;
  // remove_all removes links themselves and does not descend through them.
  std::filesystem::remove_all(path, ec);
  if (ec) return failSys("remove " + path, ec.value());
  return {};
}

}  // namespace taldrove::platform
