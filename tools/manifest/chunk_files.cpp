#include "chunk_files.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/downloader/zck_handle.h"
#include "core/platform/file.h"
#include "folder_manifest.h"

namespace taldrove::tool {

namespace fs = std::filesystem;

namespace {

using downloader::Zck;
using downloader::zckError;

// zstd must save at least this share of a sample for the file to be
// compressed: patch archives are mostly compressed already, and zstd on them
// only costs the player CPU time for a few bytes.
constexpr double kMinSaving = 0.03;
// How much of a file the compression trial reads.
constexpr int64_t kSampleBytes = int64_t{16} * 1024 * 1024;
constexpr size_t kReadBuffer = 1 << 20;

struct Written {
  int64_t dataLength = 0;
  int64_t chunks = 0;
};

// Writes the first `limit` bytes of `src` as a zchunk file into `out`.
Result<Written> writeZck(const std::string& src, platform::File& out, int comp, int64_t limit) {
  Zck z(zck_create());
  if (!z) return fail("zck_create failed");
  if (!zck_init_write(z.get(), out.descriptor())) return fail(zckError(out.path(), z.get()));
  if (!zck_set_ioption(z.get(), ZCK_COMP_TYPE, comp) ||
      !zck_set_ioption(z.get(), ZCK_HASH_CHUNK_TYPE, ZCK_HASH_SHA256) ||
      // Digests of the uncompressed chunks: what a plain local file is matched by.
      !zck_set_ioption(z.get(), ZCK_UNCOMP_HEADER, 1))
    return fail(zckError(out.path() + ": options", z.get()));

  auto in = TRY(platform::File::open(src));
  std::vector<char> buf(kReadBuffer);
  int64_t done = 0;
  while (done < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), limit - done));
    size_t n = TRY(in.read(buf.data(), want));
    if (n == 0) break;
    if (zck_write(z.get(), buf.data(), n) != static_cast<ssize_t>(n)) return fail(zckError(out.path(), z.get()));
    done += static_cast<int64_t>(n);
  }
  if (!zck_close(z.get())) return fail(zckError(out.path(), z.get()));
  Written w;
  w.dataLength = zck_get_data_length(z.get());
  w.chunks = zck_get_chunk_count(z.get());
  return w;
}

// zstd when it saves enough on a sample of the file, else none.
Result<int> chooseCompression(const std::string& src, int64_t size) {
  int64_t sample = std::min(size, kSampleBytes);
  auto trial = TRY(platform::NewFile::create(src + ".zck", 0644));
  auto w = TRY(writeZck(src, trial.file(), ZCK_COMP_ZSTD, sample));
  trial.discard();
  return static_cast<double>(w.dataLength) <= static_cast<double>(sample) * (1.0 - kMinSaving) ? ZCK_COMP_ZSTD
                                                                                               : ZCK_COMP_NONE;
}

}  // namespace

Result<std::vector<ChunkedFile>> chunkFolder(const ChunkOptions& opt) {
  std::error_code ec;
  if (!fs::is_directory(opt.dir, ec)) return fail("--dir " + quote(opt.dir) + ": not a folder");
  if (opt.minSize < 0) return fail("--min-size must not be negative");
  zck_set_log_level(ZCK_LOG_NONE);

  std::vector<ChunkedFile> todo;
  for (auto& path : TRY(listFiles(opt.dir))) {
    if (platform::isSiblingName(fs::path(path).filename().string())) continue;
    std::error_code fileEc;
    auto size = static_cast<int64_t>(fs::file_size(fs::path(opt.dir) / path, fileEc));
    if (fileEc || size < opt.minSize) continue;
    if (opt.keepExisting && fs::exists(fs::path(opt.dir) / (path + ".zck"), fileEc)) continue;
    ChunkedFile c;
    c.path = std::move(path);
    c.size = size;
    todo.push_back(std::move(c));
  }

  for (auto& c : todo) {
    std::string src = (fs::path(opt.dir) / c.path).string();
    int comp = TRY(chooseCompression(src, c.size));
    auto out = TRY(platform::NewFile::create(src + ".zck", 0644));
    auto w = TRY(writeZck(src, out.file(), comp, c.size));
    c.zckSize = TRY(out.file().length());
    TRY(out.commit());
    c.chunks = w.chunks;
    c.compression = comp == ZCK_COMP_ZSTD ? "zstd" : "none";
  }
  return todo;
}

}  // namespace taldrove::tool
