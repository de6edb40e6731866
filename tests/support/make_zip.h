#pragma once
// Builds ZIP archives for tests with libzip, including the odd ones a real
// archiver would not make (renamed to duplicates, damaged contents).

#include <zip.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"

namespace taldrove::testkit {

struct ZipEntry {
  std::string name;
  std::string content;           // ignored for folders
  bool dir = false;              // added as a folder entry (name should end in "/")
  bool store = false;            // no compression, so the bytes can be found and damaged
  std::optional<uint8_t> opsys;  // with attr: the external attributes as recorded
  uint32_t attr = 0;
};

inline ZipEntry file(std::string name, std::string content = "x") {
  return {std::move(name), std::move(content), false, false, std::nullopt, 0};
}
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

// Rewrites the uncompressed size that the archive records for entry `name`,
// in its central-directory record and its local header alike, leaving the
// data as it is: an entry that inflates to more (or less) than it declares.
inline void setDeclaredSize(const std::string& path, const std::string& name, uint32_t size) {
  std::string data = readFile(path);
  auto u16 = [&](size_t at) { return size_t(uint8_t(data[at])) | size_t(uint8_t(data[at + 1])) << 8; };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>(v >> (8 * i));
  };
  size_t hits = 0;
  // Local header: name length at 26, name at 30, size at 22. Central record:
  // name length at 28, name at 46, size at 24.
  for (auto [sig, nameLenAt, nameAt, sizeAt] :
       {std::tuple{std::string("PK\x03\x04", 4), 26, 30, 22}, std::tuple{std::string("PK\x01\x02", 4), 28, 46, 24}}) {
    for (size_t p = data.find(sig); p != std::string::npos; p = data.find(sig, p + 4)) {
      if (p + nameAt > data.size() || u16(p + nameLenAt) != name.size()) continue;
      if (data.compare(p + nameAt, name.size(), name) != 0) continue;
      put32(p + sizeAt, size);
      ++hits;
    }
  }
  if (hits != 2) throw std::runtime_error("setDeclaredSize: " + name + " found " + std::to_string(hits) + " times");
  writeFile(path, data);
}

}  // namespace taldrove::testkit
