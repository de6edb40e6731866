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

// A file on its way to `target`: written as a unique sibling, then renamed.
// Dropped without commit(), the sibling is closed and removed.
class NewFile {
 public:
  // Sweeps the folder's leftovers, then creates the sibling with permission
  // bits `mode` (before the umask). The target's folder must exist.
  static Result<NewFile> create(const std::string& target, unsigned mode = 0644);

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
  // the sibling is removed and the target is as it was.
  Result<void> commit(Replace replace = Replace::yes);
  // Closes and removes the sibling now.
  void discard();

 private:
  NewFile(File file, std::string target) : file_(std::move(file)), target_(std::move(target)) {}
  File file_;
  std::string target_;
  bool done_ = false;
};

// The whole of `bytes` as the file `path`, through a NewFile.
Result<void> writeFile(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// Whether `name` (a bare file name) is one of the layer's siblings.
bool isSiblingName(std::string_view name);
// Removes the siblings in `dir` whose process has ended. Best effort: a
// folder that cannot be listed is left as it is.
void sweepLeftovers(const std::string& dir);

}  // namespace taldrove::platform
