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

#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::platform {

namespace {

// Closes a descriptor on every path out of a function.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and reports the close's own failure.
  int closeNow() {
    int r = ::close(fd);
    fd = -1;
    return r;
  }
};

std::unexpected<Error> sysErr(std::string_view op, std::string_view path, int errnum) {
  return failSys(std::string(op) + " " + std::string(path), errnum);
}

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

Result<FileInfo> fileInfo(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return sysErr("stat", path, errno);
  FileInfo fi;
  fi.isDir = S_ISDIR(st.st_mode);
  fi.size = st.st_size;
  fi.device = st.st_dev;
  fi.inode = st.st_ino;
  fi.links = st.st_nlink;
  return fi;
}

Result<std::vector<DirEntry>> readDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return sysErr("open", path, errno);
  std::vector<DirEntry> out;
  int err = 0;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      err = errno;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry de{std::string(name), e->d_type == DT_DIR};
    if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        break;
      }
      de.isDir = S_ISDIR(st.st_mode);
    }
    out.push_back(std::move(de));
  }
  ::closedir(d);
  if (err != 0) return sysErr("readdirent", path, err);
  std::ranges::sort(out, {}, &DirEntry::name);
  return out;
}

Result<void> mkdirAll(const std::string& path, unsigned mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysErr("mkdir", path, ENOTDIR);
  }
  std::string c = clean(path);
  if (auto slash = c.rfind('/'); slash != std::string::npos && slash > 0) {
    TRY(mkdirAll(c.substr(0, slash), mode));
  }
  if (::mkdir(c.c_str(), mode) != 0) {
    int e = errno;
    // Another thread or process may have made it in between.
    if (e == EEXIST && ::stat(c.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return sysErr("mkdir", path, e);
  }
  return {};
}

Result<std::string> absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return clean(path);
  std::vector<char> buf(PATH_MAX);
  if (!::getcwd(buf.data(), buf.size())) return failSys("getwd", errno);
  return join({buf.data(), path});
}

Result<std::string> readFile(const std::string& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return sysErr("open", path, errno);
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysErr("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<void> writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (f.fd < 0) return sysErr("open", path, errno);
  if (!writeAll(f.fd, bytes.data(), bytes.size())) return sysErr("write", path, errno);
  if (f.closeNow() != 0) return sysErr("close", path, errno);
  return {};
}

Result<void> rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failSys("rename " + from + " " + to, errno);
  return {};
}

Result<void> remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    int e = errno;
    if (e == EISDIR && ::rmdir(path.c_str()) == 0) return {};
    return sysErr("remove", path, e);
  }
  return {};
}

Result<void> hardLink(const std::string& source, const std::string& target) {
  if (::link(source.c_str(), target.c_str()) != 0) return failSys("link " + source + " " + target, errno);
  return {};
}

namespace {

// Errors after which the kernel copy paths are abandoned for plain streaming;
// they mean "not offered here", not "the copy failed".
bool kernelCopyUnavailable(int e) {
  return e == EXDEV || e == ENOSYS || e == EOPNOTSUPP || e == EINVAL || e == ENOTTY || e == EPERM ||
         e == EBADF || e == ETXTBSY;
}

Result<void> copyBytes(int in, int out, const std::string& source, const std::string& target) {
  // A reflink shares the blocks: no bytes move at all.
  if (::ioctl(out, FICLONE, in) == 0) return {};

  // copy_file_range moves the bytes inside the kernel (and may reflink on its
  // own); both descriptors' offsets advance, so streaming can resume from there.
  for (;;) {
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

Result<void> copyFile(const std::string& source, const std::string& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return sysErr("open", source, errno);
  Fd out(::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) return sysErr("open", target, errno);
  if (auto r = copyBytes(in.fd, out.fd, source, target); !r) {
    out.closeNow();
    ::unlink(target.c_str());
    return r;
  }
  if (out.closeNow() != 0) {
    int e = errno;
    ::unlink(target.c_str());
    return sysErr("close", target, e);
  }
  return {};
}

namespace {

// The device of the nearest ancestor of `path` (itself included) that exists.
bool deviceOf(std::string path, dev_t& dev) {
  for (;;) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
      dev = st.st_dev;
      return true;
    }
    if (path == "/") return false;
    auto slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace

bool sameVolume(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty() || a.front() != '/' || b.front() != '/') return true;
  dev_t da{}, db{};
  // A path with no existing ancestor at all cannot be told apart; treat it as
  // the same volume, as a relative path is.
  if (!deviceOf(clean(a), da) || !deviceOf(clean(b), db)) return true;
  return da == db;
}

}  // namespace taldrove::platform
