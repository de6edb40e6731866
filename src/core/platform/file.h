#pragma once
// Reading and producing files. There is one way to produce a file: NewFile
// creates a uniquely named sibling of the target exclusively (an existing
// name, a link included, is never opened for writing), the caller writes it,
// and commit() renames it over the target. A name that a reader can see is
// therefore always a complete file, and a profile file that is a hard link
// into the player's own installation is replaced, never written into.
//
// Siblings are named ".taldrove-<pid>-<random>.tmp". One left behind by a
// process that was killed is removed the next time a file is produced in
// that folder (a thread writing one folder again and again lists it at most
// once a second); a sibling of a process that is still running is left alone.
//
// Errors carry the system error number and read "<op> <path>: <reason>".
//
// Durability. The rename makes a file whole for readers, not safe from a
// power cut: on xfs, btrfs and FAT a file renamed moments before the cut can
// come back empty, and the rename itself may be lost until the folder is on
// the disk. Durability::synced adds an fsync of the file before the rename
// and of its folder after it. What that costs, per write of a 1.5 KB record
// through the sibling and rename (tests/hardening/fsync_cost, 300 writes,
// loop-mounted 512 MB images on this machine's ext4 disk, three runs):
//
//              plain        synced
//   ext4       0.1-0.2 ms   22-24 ms
//   xfs        0.07 ms      4-5 ms
//   btrfs      0.1 ms       20-25 ms
//
// The rule: small records that the launcher cannot rebuild, or that the
// game needs to start, are written synced: profiles.json, the realm state
// and its list of installed files, the settings, the quick-check index, the
// manifest state, the record beside each add-on and realmlist.wtf.
// They are written a few times per sync or per click, so tens of
// milliseconds each are lost in a sync's seconds. Bulk files are written
// plain: a realm's patch files are checked against their digests and
// fetched again, an add-on or client archive is unpacked again, and an
// fsync per file would make an extraction of 5,000 files take minutes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/platform/fd.h"

namespace taldrove::platform {

// An open file with the path it was opened under (for error texts).
class File {
 public:
  // An existing file, for reading.
  static Result<File> open(const std::string& path);
  // A download's part file that a stopped transfer left, to be written on
  // in place. Only a plain file with no other name is opened (no symbolic
  // link, no hard link that could reach another file); it never carries a
  // name a reader takes for the real file, which still arrives by rename.
  static Result<File> openPart(const std::string& path);

  File() = default;
  File(File&&) noexcept = default;
  File& operator=(File&&) noexcept = default;

  // Up to `size` bytes from the current position; 0 at the end of the file.
  Result<size_t> read(char* buf, size_t size);
  // Up to `size` bytes at `offset`; 0 at the end of the file.
  Result<size_t> readAt(char* buf, size_t size, int64_t offset) const;
  // Writes all of `data` at the current position. `written`, when given,
  // receives how many bytes went out, also when the write fails part way.
  Result<void> write(std::string_view data, size_t* written = nullptr);
  // Writes all of `data` at `offset`, without a shared file position: any
  // number of threads may write disjoint spans at once.
  Result<void> writeAt(std::string_view data, int64_t offset);
  // Cuts the file, or extends it with zero bytes.
  Result<void> setLength(int64_t length);
  Result<int64_t> length() const;
  Result<void> close();

  bool isOpen() const { return fd_.valid(); }
  int descriptor() const { return fd_.get(); }
  const std::string& path() const { return path_; }

 private:
  friend class NewFile;
  File(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Fd fd_;
  std::string path_;
};

// How far commit() takes a file (see Durability above).
enum class Durability {
  plain,   // whole for readers; a power cut may lose it
  synced,  // the file's bytes and its name in the folder are on the disk
};

// A file on its way to `target`: written as a unique sibling, then renamed.
// Dropped without commit(), the sibling is closed and removed.
class NewFile {
 public:
  // Sweeps the folder's leftovers, then creates the sibling with permission
  // bits `mode` (before the umask). The target's folder must exist.
  static Result<NewFile> create(const std::string& target, unsigned mode = 0644,
                                Durability durability = Durability::plain);

  NewFile(NewFile&& o) noexcept;
  NewFile& operator=(NewFile&& o) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  // The open sibling: write, writeAt, setLength, readAt...
  File& file() { return file_; }
  const File& file() const { return file_; }
  const std::string& path() const { return file_.path(); }
  const std::string& target() const { return target_; }

  enum class Replace { yes, no };
  // Closes the sibling and renames it to the target, replacing whatever is
  // there (Replace::no: failing with EEXIST when anything is). On failure
  // the sibling is removed and the target is as it was. Synced: the file is
  // flushed before the rename and the folder after it; a failure of the
  // latter is reported although the new file is in place.
  Result<void> commit(Replace replace = Replace::yes);
  // Closes and removes the sibling now.
  void discard();

 private:
  NewFile(File file, std::string target, Durability durability)
      : file_(std::move(file)), target_(std::move(target)), durability_(durability) {}
  File file_;
  std::string target_;
  Durability durability_ = Durability::plain;
  bool done_ = false;
};

// The whole of `bytes` as the file `path`, through a NewFile.
Result<void> writeFile(const std::string& path, std::string_view bytes, unsigned mode = 0644,
                       Durability durability = Durability::plain);

// Whether `name` (a bare file name) is one of the layer's siblings.
bool isSiblingName(std::string_view name);
// Removes the siblings in `dir` whose process has ended. Best effort: a
// folder that cannot be listed is left as it is.
void sweepLeftovers(const std::string& dir);

}  // namespace taldrove::platform
