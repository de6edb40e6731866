/*
 * Builds a game folder on disk from lists of relative paths. makeFakeInstall gathers the base and
 * locale lists, drops the omitted paths, creates the folders and then writes each remaining path,
 * either as fixed realmlist text or through writeSized. FakeInstall runs this once while it is
 * constructed and keeps the returned list beside the root.
 */
#include "support/fake_install.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace taldrove::testkit {

const std::vector<std::string>& fakeBaseFiles() {
  static const std::vector<std::string> kFiles = {
      "Wow.exe",           "WowError.exe",    "Battle.net.dll",    "dbghelp.dll",
      "DivxDecoder.dll",   "ijl15.dll",       "msvcr80.dll",       "Scan.dll",
      "unicows.dll",       "Data/common.MPQ", "Data/common-2.MPQ", "Data/expansion.MPQ",
      "Data/lichking.MPQ", "Data/patch.MPQ",  "Data/patch-2.MPQ",  "Data/patch-3.MPQ",
  };
  return kFiles;
}

std::vector<std::string> fakeLocaleFiles(std::string_view locale) {
  std::string l(locale);
  std::string d = "Data/" + l + "/";
  return {d + "locale-" + l + ".MPQ",
          d + "expansion-locale-" + l + ".MPQ",
          d + "lichking-locale-" + l + ".MPQ",
          d + "patch-" + l + ".MPQ",
          d + "patch-" + l + "-2.MPQ",
          d + "patch-" + l + "-3.MPQ",
          d + "speech-" + l + ".MPQ",
          d + "expansion-speech-" + l + ".MPQ",
          d + "lichking-speech-" + l + ".MPQ",
          d + "backup-" + l + ".MPQ",
          d + "base-" + l + ".MPQ"};
}

std::string fakeContent(std::string_view rel) { return "fake:" + std::string(rel); }

static void writeSized(const std::string& path, std::string_view rel, size_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("fake install: cannot write " + path);
  if (size == 0) {
    std::string c = fakeContent(rel);
    f.write(c.data(), static_cast<std::streamsize>(c.size()));
    return;
  }
  // A pattern that differs per file, so a copy that mixes files up shows.
  std::string block(64 * 1024, '\0');
  // Seeding from the path's hash gives the same path the same bytes each time within one run.
  unsigned seed = static_cast<unsigned>(std::hash<std::string_view>{}(rel));
  for (auto& c : block) {
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat after very few
    // steps.
    c = static_cast<char>(seed >> 16);
  }
  // The block is written over and over: a size of 100000 takes one pass of 65536 bytes and a last
  // one of 34464.
  for (size_t left = size; left > 0;) {
    size_t n = std::min(left, block.size());
    f.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  if (!f) throw std::runtime_error("fake install: short write to " + path);
}

std::vector<std::string> makeFakeInstall(const std::string& root, const FakeInstallOptions& o) {
  std::vector<std::string> rels;
  if (o.allBaseFiles) {
    rels = fakeBaseFiles();
  } else {
    rels = {"Wow.exe", "Data/common.MPQ"};
  }
  for (const auto& l : o.locales) {
    if (o.allLocaleFiles) {
      for (auto& f : fakeLocaleFiles(l)) rels.push_back(f);
    } else {
      rels.push_back("Data/" + l + "/locale-" + l + ".MPQ");
    }
    if (o.realmlist) rels.push_back("Data/" + l + "/realmlist.wtf");
  }
  // Entries must equal the whole relative path; one that matches nothing has no effect. Folders
  // are made from the locale list, so a locale keeps its folder even when its files are all
  // omitted.
  std::erase_if(rels, [&](const std::string& r) { return std::ranges::find(o.omit, r) != o.omit.end(); });

  std::filesystem::create_directories(root);
  std::filesystem::create_directories(root + "/Data");
  for (const auto& l : o.locales) std::filesystem::create_directories(root + "/Data/" + l);
  for (const auto& r : rels) {
    std::string path = root + "/" + r;
    // The realmlist keeps its fixed text even when fileSize asks for larger files.
    if (r.ends_with("realmlist.wtf")) {
      writeFile(path, "set realmlist logon.example.com\r\n");
    } else {
      writeSized(path, r, o.fileSize);
    }
  }
  return rels;
}

// dir_ is declared before root_, so the temporary folder exists when root_ is built from it.
FakeInstall::FakeInstall(const FakeInstallOptions& options) : root_(dir_ / "WoW") {
  files_ = makeFakeInstall(root_, options);
}

}  // namespace taldrove::testkit
