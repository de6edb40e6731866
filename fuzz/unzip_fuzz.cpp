// An arbitrary archive unpacked into a fresh folder. Whatever the archive
// names, nothing may appear outside the destination: a sibling folder of the
// destination is watched and must stay empty.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/archive/unzip.h"
#include "core/context/context.h"

using namespace taldrove;
namespace fs = std::filesystem;

static const std::string& folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz-unzip-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    return std::string(tmpl);
  }();
  return dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string top = folder();
  // The destination is two levels down, so a "../x" or "../../x" lands in
  // folders that are watched.
  const std::string dest = top + "/a/dest", archive = top + "/in.zip";
  fs::remove_all(top + "/a");
  for (const auto& e : fs::directory_iterator(top))
    if (e.path() != archive) fs::remove_all(e.path());
  fs::create_directories(dest);
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  archive::UnzipOptions options;
  options.workers = 0;
  (void)archive::unzip(Context(), archive, dest, "fuzz", options);
  for (const auto& e : fs::directory_iterator(top)) {
    if (e.path() != archive && e.path() != top + "/a") std::abort();
  }
  for (const auto& e : fs::directory_iterator(top + "/a"))
    if (e.path() != dest) std::abort();
  // Nothing below the destination is a link leading out of it.
  for (const auto& e : fs::recursive_directory_iterator(dest))
    if (e.is_symlink()) std::abort();
  return 0;
}
