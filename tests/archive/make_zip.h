#pragma once
// Builds ZIP archives for tests with libzip, including the odd ones a real
// archiver would not make (renamed to duplicates, damaged contents).

#include <zip.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace taldrove::testkit {

struct ZipEntry {
  std::string name;
  std::string content;          // ignored for folders
  bool dir = false;             // added as a folder entry (name should end in "/")
  bool store = false;           // no compression, so the bytes can be found and damaged
  std::optional<uint8_t> opsys;  // with attr: the external attributes as recorded
  uint32_t attr = 0;
};

inline ZipEntry file(std::string name, std::string content = "x") { return {std::move(name), std::move(content), false, false, std::nullopt, 0}; }
inline ZipEntry folder(std::string name) { return {std::move(name), "", true, false, std::nullopt, 0}; }
inline ZipEntry unixEntry(std::string name, uint32_t mode, std::string content = "x") {
  return {std::move(name), std::move(content), false, false, ZIP_OPSYS_UNIX, mode << 16};
}
inline ZipEntry dosEntry(std::string name, uint32_t attr, std::string content = "x") {
  return {std::move(name), std::move(content), false, false, ZIP_OPSYS_DOS, attr};
}

inline void makeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) throw std::runtime_error("zip_open " + path);
  for (const auto& e : entries) {
    zip_int64_t idx;
    if (e.dir) {
      std::string n = e.name;
      if (!n.empty() && n.back() == '/') n.pop_back();
      idx = zip_dir_add(z, n.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      if (idx < 0) zip_source_free(src);
    }
    if (idx < 0) throw std::runtime_error("zip add " + e.name + ": " + zip_strerror(z));
    if (e.store) zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    if (e.opsys) zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, *e.opsys, e.attr);
  }
  if (zip_close(z) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(z));
}

// Replaces every occurrence of `from` in the file's bytes with `to` (same
// length): renames entries libzip will not name so, or damages contents.
inline void patchBytes(const std::string& path, const std::string& from, const std::string& to) {
  if (from.size() != to.size()) throw std::runtime_error("patchBytes: lengths differ");
  std::string data = readFile(path);
  size_t hits = 0;
  for (size_t p = data.find(from); p != std::string::npos; p = data.find(from, p + to.size())) {
    data.replace(p, from.size(), to);
    ++hits;
  }
  if (hits == 0) throw std::runtime_error("patchBytes: not found");
  writeFile(path, data);
}

}  // namespace taldrove::testkit
