// The files the launcher keeps, as a player's disk may hold them after an
// edit by hand or a damaged disk: profiles.json and manifest-state.json,
// read through the same start-up paths the launcher takes. The first byte
// picks the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/manifest/state_store.h"
#include "core/profile/profile.h"

using namespace taldrove;

static const std::string& folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz-kept-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    return std::string(tmpl);
  }();
  return dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bool profiles = data[0] & 1;
  std::string path = folder() + (profiles ? "/profiles.json" : "/manifest-state.json");
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data) + 1, std::streamsize(size - 1));
  if (profiles) {
    if (auto m = profile::Manager::open(folder())) (void)(*m)->get("r1");
  } else if (auto s = manifest::StateStore::open(folder())) {
    // What was read must write back as a file that reads again.
    auto state = (*s)->get("r1");
    if (!(*s)->set("r1", state)) std::abort();
    if (!manifest::StateStore::open(folder())) std::abort();
  }
  return 0;
}
