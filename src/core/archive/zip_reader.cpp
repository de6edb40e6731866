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
    Error e = code == ZIP_ER_NOENT ? Error::sys("open " + path, ENOENT)
              : code == ZIP_ER_OPEN  ? zipError("open " + path, &err)
                                     : zipError(path, &err);
    zip_error_fini(&err);
    return fail(std::move(e));
  }
  return ZipReader(z, path);
}

ZipReader::~ZipReader() = default;

uint64_t ZipReader::count() const {
  zip_int64_t n = zip_get_num_entries(z_.get(), 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

Result<EntryInfo> ZipReader::entry(uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z_.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
    return fail(zipError(path_ + ": entry " + std::to_string(index), zip_get_error(z_.get())));
  }
  EntryInfo e;
  e.name = st.name;
  e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  zip_uint8_t opsys = ZIP_OPSYS_DOS;
  zip_uint32_t attr = 0;
  zip_file_get_external_attributes(z_.get(), index, 0, &opsys, &attr);
  if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) {
    uint32_t mode = attr >> 16;
    e.isDir = S_ISDIR(mode);
    // Only the permission bits: a downloaded archive must not make set-id files.
    e.perm = mode & 0777;
  } else {
    // MS-DOS style attributes; archives of other origins are read the same way.
    e.isDir = (attr & kDosDir) != 0;
    e.perm = (attr & kDosReadOnly) ? 0444 : 0666;
  }
  if (!e.name.empty() && e.name.back() == '/') e.isDir = true;
  return e;
}

Result<void> ZipReader::read(uint64_t index, std::string_view name, std::string& buffer,
                             const std::function<Result<void>(std::string_view)>& sink) const {
  zip_file_t* f = zip_fopen_index(z_.get(), index, 0);
  if (!f) return fail(zipError("open " + std::string(name) + " in archive", zip_get_error(z_.get())));
  for (;;) {
    zip_int64_t n = zip_fread(f, buffer.data(), buffer.size());
    if (n < 0) {
      Error e = zipError("read " + std::string(name) + " in archive", zip_file_get_error(f));
      zip_fclose(f);
      return fail(std::move(e));
    }
    if (n == 0) break;
    if (auto r = sink(std::string_view(buffer.data(), static_cast<size_t>(n))); !r) {
      zip_fclose(f);
      return r;
    }
  }
  if (int code = zip_fclose(f); code != 0) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    Error e = zipError("read " + std::string(name) + " in archive", &err);
    zip_error_fini(&err);
    return fail(std::move(e));
  }
  return {};
}

}  // namespace taldrove::archive
