#include "core/archive/zip_reader.h"

#include <sys/stat.h>
#include <zip.h>

#include <cerrno>

namespace taldrove::archive {

namespace {

Error zipError(std::string_view context, zip_error_t* err) {
  if (zip_error_system_type(err) == ZIP_ET_SYS && zip_error_code_system(err) != 0) {
    return Error::sys(context, zip_error_code_system(err));
  }
  std::string msg(context);
  msg += ": ";
  msg += zip_error_strerror(err);
  return Error(std::move(msg));
}

// MS-DOS attributes: read-only and folder flags.
constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDir = 0x10;

}  // namespace

void ZipReader::Closer::operator()(zip* z) const { zip_discard(z); }

Result<ZipReader> ZipReader::open(const std::string& path) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    Error e = code == ZIP_ER_NOENT  ? Error::sys("open " + path, ENOENT)
              : code == ZIP_ER_OPEN ? zipError("open " + path, &err)
                                    : zipError(path, &err);
    zip_error_fini(&err);
    return fail(std::move(e));
  }
  return ZipReader(z, path);
}

ZipReader::~ZipReader() = default;

uint64_t ZipReader::count() const {
  zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

Result<EntryInfo> ZipReader::entry(uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
    return fail(zipError(path_ + ": entry " + std::to_string(index), zip_get_error(archive_.get())));
  }
  EntryInfo e;
  e.name = st.name;
  e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  zip_uint8_t opsys = ZIP_OPSYS_DOS;
  zip_uint32_t attr = 0;
  zip_file_get_external_attributes(archive_.get(), index, 0, &opsys, &attr);
  // Of the recorded permissions only "read-only" is carried over, as the
  // game's own platform knows no more: the owner can always read what the
  // launcher unpacks (the game must), and write it unless the archive says
  // read-only. Set-id and execute bits never come from a download.
  bool readOnly = false;
  if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) {
    uint32_t mode = attr >> 16;
    e.isDir = S_ISDIR(mode);
    // No permission bits at all is how several archivers write "not
    // recorded", not a wish for a file nobody may open.
    readOnly = (mode & 0777) != 0 && !(mode & S_IWUSR);
  } else {
    // MS-DOS style attributes; archives of other origins are read the same way.
    e.isDir = (attr & kDosDir) != 0;
    readOnly = (attr & kDosReadOnly) != 0;
  }
  e.perm = readOnly ? 0444 : 0666;
  if (!e.name.empty() && e.name.back() == '/') e.isDir = true;
  return e;
}

Result<void> ZipReader::read(uint64_t index, const EntryInfo& info, std::string& buffer,
                             const std::function<Result<void>(std::string_view)>& sink) const {
  const std::string& name = info.name;
  zip_file_t* f = zip_fopen_index(archive_.get(), index, 0);
  if (!f) return fail(zipError("open " + name + " in archive", zip_get_error(archive_.get())));
  // The declared size is what free-space checks and the player were told; an
  // entry that inflates beyond it (a few KiB becoming gigabytes) is stopped
  // at the first byte too many, one that ends early is as damaged.
  uint64_t total = 0;
  for (;;) {
    zip_int64_t n = zip_fread(f, buffer.data(), buffer.size());
    if (n < 0) {
      Error e = zipError("read " + name + " in archive", zip_file_get_error(f));
      zip_fclose(f);
      return fail(std::move(e));
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > info.size) {
      zip_fclose(f);
      return fail("read " + name + " in archive: more data than its declared size of " + std::to_string(info.size) +
                  " bytes");
    }
    if (auto r = sink(std::string_view(buffer.data(), static_cast<size_t>(n))); !r) {
      zip_fclose(f);
      return r;
    }
  }
  if (total < info.size) {
    zip_fclose(f);
    return fail("read " + name + " in archive: " + std::to_string(total) + " bytes instead of its declared size of " +
                std::to_string(info.size));
  }
  if (int code = zip_fclose(f); code != 0) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    Error e = zipError("read " + name + " in archive", &err);
    zip_error_fini(&err);
    return fail(std::move(e));
  }
  return {};
}

}  // namespace taldrove::archive
