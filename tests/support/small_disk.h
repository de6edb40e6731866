#pragma once
// A small tmpfs of its own, mounted over `where` for the object's life
// (read-only when asked): the way to make a root process meet ENOSPC or
// EROFS on a real file system rather than through an injected error.
// `options` are tmpfs mount options ("size=64k", "size=64k,nr_inodes=16").

#include <string>

namespace taldrove::testkit {

class SmallDisk {
 public:
  SmallDisk(const std::string& where, bool readOnly, const std::string& options = "size=64k");
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Why the mount failed (not root, no mount namespace...).
  const std::string& error() const { return error_; }
  // Fills every block and every inode of the disk, as a full data disk is.
  void fill() const;

 private:
  std::string where_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace taldrove::testkit
