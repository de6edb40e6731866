/*
 * Path-based file system operations over POSIX and Linux calls, with errno turned into an error
 * that names the operation and the path. Most entry points run checkPath first, because c_str()
 * would otherwise cut a name at an embedded NUL and act on a different file. Where a later call
 * could overwrite errno, the value is saved before that call. Copying tries a reflink, then an
 * in-kernel copy, then a read and write loop, and ends with commit() on the new file.
 */
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/platform/refusals.h"

namespace taldrove::platform {

namespace {

std::unexpected<Error> sysErr(std::string_view op, std::string_view path, int errnum) {
  return failSys(std::string(op) + " " + std::string(path), errnum);
}

// write() may take fewer bytes than offered: with n = 10 and 4 accepted, the next round offers the
// remaining 6. On false, errno still holds the cause, and copyBytes reads it right away.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// These say the flag is not supported, so a plain rename is worth trying; EEXIST must not be among
// them, or renameNoReplace would lose its answer. EINVAL can also mean a folder moved below
// itself, which the plain rename then reports again.
bool renameFlagRefused(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

Result<void> checkPath(std::string_view op, std::string_view path) {
  auto nul = path.find('\0');
  if (nul == std::string_view::npos) return {};
  return std::unexpected(
      Error::withCause(std::string(op) + " " + quote(path) + ": path contains a NUL byte", Error::sys("", EINVAL)));
}

std::string tempDir() {
  if (auto t = env("TMPDIR"); !t.empty()) return t;
  return "/tmp";
}

Result<FileInfo> fileInfo(const std::string& path, Links links) {
  TRY(checkPath("stat", path));
  struct stat st = {};
  // Only lstat describes a link itself, so isSymlink can be true only when links are not followed.
  int rc = links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return sysErr("stat", path, errno);
  FileInfo fi;
  fi.isDir = S_ISDIR(st.st_mode);
  fi.isRegular = S_ISREG(st.st_mode);
  fi.isSymlink = S_ISLNK(st.st_mode);
  // Keeps the permission bits plus setuid, setgid and sticky, and drops the file type bits.
  fi.perm = st.st_mode & 07777;
  fi.size = st.st_size;
  fi.device = st.st_dev;
  fi.inode = st.st_ino;
  fi.links = st.st_nlink;
  // Widened to 64 bits before multiplying; 2 s and 5 ns give 2,000,000,005.
  fi.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  fi.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return fi;
}

Result<std::vector<DirEntry>> readDir(const std::string& path) {
  TRY(checkPath("open", path));
  DIR* d = ::opendir(path.c_str());
  if (!d) return sysErr("open", path, errno);
  std::vector<DirEntry> out;
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      err = errno;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry de{std::string(name), e->d_type == DT_DIR};
    // Some file systems leave d_type unset. The lookup does not follow links, so a link to a
    // folder has isDir false here just as it does with a known type.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st = {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        break;
      }
      de.isDir = S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(de));
  }
  ::closedir(d);
  // Reported from the saved value, since closedir may change errno. A listing cut short is
  // dropped, not returned in part.
  if (err != 0) return sysErr("readdirent", path, err);
  std::ranges::sort(out, {}, &DirEntry::name);
  return out;
}

// Creates missing parents first by recursion. With nothing of "a/b/c" present it descends to "a",
// whose parent "." ends the descent, then makes "a", "a/b" and "a/b/c" on the way back.
Result<void> mkdirAll(const std::string& path, unsigned mode) {
  TRY(checkPath("mkdir", path));
  struct stat st = {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysErr("mkdir", path, ENOTDIR);
  }
  // Without cleaning, a trailing slash would make parent("a/b/") give "a/b", the same folder
  // again.
  std::string c = clean(path);
  if (std::string up = parent(c); up != "." && up != "/") TRY(mkdirAll(up, mode));
  if (::mkdir(c.c_str(), mode) != 0) {
    int e = errno;
    // Another thread or process may have made it in between.
    if (e == EEXIST && ::stat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return sysErr("mkdir", path, e);
  }
  return {};
}

Result<std::string> absolute(std::string_view path) {
  TRY(checkPath("abs", path));
  if (!path.empty() && path.front() == '/') return clean(path);
  std::vector<char> buf(PATH_MAX);
  if (!::getcwd(buf.data(), buf.size())) return failSys("getwd", errno);
  // join skips empty elements, so an empty path gives the working folder. Symbolic links are not
  // resolved.
  return join({buf.data(), path});
}

Result<std::string> readFile(const std::string& path) {
  auto in = TRY(File::open(path));
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    size_t n = TRY(in.read(buf, sizeof buf));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// An existing file at `to` is replaced; use renameNoReplace where it must survive.
Result<void> rename(const std::string& from, const std::string& to) {
  TRY(checkPath("rename", from));
  TRY(checkPath("rename", to));
  if (::rename(from.c_str(), to.c_str()) != 0) return failSys("rename " + from + " " + to, errno);
  return {};
}

Result<void> renameNoReplace(const std::string& from, const std::string& to) {
  TRY(checkPath("rename", from));
  TRY(checkPath("rename", to));
  // A nonzero value takes the place of the kernel's errno and skips the renameat2 call, so the
  // fallback below can be reached on any kernel.
  int e = refusedForTesting(Call::renameNoReplace);
  if (e == 0 && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (e == 0) e = errno;
  if (!renameFlagRefused(e)) return failSys("rename " + from + " " + to, e);
  // File systems without the flag: the check and the rename are two steps there.
  struct stat st;
  // lstat, so that even a dangling link at `to` counts as taken.
  if (::lstat(to.c_str(), &st) == 0) return failSys("rename " + from + " " + to, EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return failSys("rename " + from + " " + to, errno);
  return {};
}

Result<void> remove(const std::string& path) {
  TRY(checkPath("remove", path));
  // A path that is already gone counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  int e = errno;
  // Linux answers EISDIR when unlink meets a folder. rmdir takes only an empty one; if it fails,
  // the error reported is still the one from unlink.
  if (e == EISDIR && ::rmdir(path.c_str()) == 0) return {};
  return sysErr("remove", path, e);
}

Result<void> hardLink(const std::string& source, const std::string& target) {
  TRY(checkPath("link", source));
  TRY(checkPath("link", target));
  // Plain link() names the symbolic link itself on Linux; a relative one
  // would then point nowhere from inside the profile.
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return failSys("link " + source + " " + target, errno);
  return {};
}

namespace {

// Errors after which the kernel copy paths are abandoned for plain streaming;
// they mean "not offered here", not "the copy failed".
bool kernelCopyUnavailable(int e) {
  return e == EXDEV || e == ENOSYS || e == EOPNOTSUPP || e == EINVAL || e == ENOTTY || e == EPERM || e == EBADF ||
         e == ETXTBSY;
}

// Works from the descriptors' current offsets up to the end of `in`.
Result<void> copyBytes(int in, int out, const std::string& source, const std::string& target) {
  // A reflink shares the blocks: no bytes move at all.
  if (::ioctl(out, FICLONE, in) == 0) return {};

  // copy_file_range moves the bytes inside the kernel (and may reflink on its
  // own); both descriptors' offsets advance, so streaming can resume from there.
  for (;;) {
    // Null offsets make the call use and advance the descriptors' own positions. Each call moves
    // at most 1 GiB, so 2.5 GiB takes at least three.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (kernelCopyUnavailable(errno)) break;
    return sysErr("copy", source + " -> " + target, errno);
  }

  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysErr("read", source, errno);
    }
    if (n == 0) return {};
    if (!writeAll(out, buf.data(), static_cast<size_t>(n))) return sysErr("write", target, errno);
  }
}

}  // namespace

// Reflink or failure: unlike copyFile it never falls back to moving bytes, so a caller learns that
// the blocks could not be shared.
Result<void> cloneFile(const std::string& source, const std::string& target) {
  auto in = TRY(File::open(source));
  auto out = TRY(NewFile::create(target, 0666));
  if (::ioctl(out.file().descriptor(), FICLONE, in.descriptor()) != 0)
    return sysErr("clone", source + " -> " + target, errno);
  return out.commit();
}

Result<void> copyFile(const std::string& source, const std::string& target) {
  auto in = TRY(File::open(source));
  auto out = TRY(NewFile::create(target, 0666));
  TRY(copyBytes(in.descriptor(), out.file().descriptor(), source, target));
  return out.commit();
}

namespace {

// The device of the nearest ancestor of `path` (itself included) that exists.
bool deviceOf(std::string path, dev_t& dev) {
  // For "/a/b/c" with only "/a" present, this tries three paths and reports the device of "/a".
  // The path must be rooted, since "/" is where the climb ends.
  for (;;) {
    struct stat st = {};
    if (::stat(path.c_str(), &st) == 0) {
      dev = st.st_dev;
      return true;
    }
    if (path == "/") return false;
    path = parent(path);
  }
}

}  // namespace

// Works for targets that do not exist yet. True can also mean that nothing could be told, so a
// rename between the two may still fail with EXDEV.
bool sameVolume(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty() || a.front() != '/' || b.front() != '/') return true;
  dev_t da{}, db{};
  // A path with no existing ancestor at all cannot be told apart; treat it as
  // the same volume, as a relative path is.
  if (!deviceOf(clean(a), da) || !deviceOf(clean(b), db)) return true;
  return da == db;
}

}  // namespace taldrove::platform
