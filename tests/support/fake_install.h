#pragma once
// A fake World of Warcraft 3.3.5a installation on disk, for tests: the program
// files, Data/*.MPQ and one folder per locale with its MPQs and realmlist.wtf.
// Every file holds a small distinct text ("fake:" + its relative path), unless
// a size is asked for.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace taldrove::testkit {

struct FakeInstallOptions {
  // Locale folders to create under Data, each with its MPQs.
  std::vector<std::string> locales = {"enUS"};
  // All 16 program and Data files; false gives only Wow.exe and Data/common.MPQ.
  bool allBaseFiles = true;
  // All 11 MPQs of each locale; false gives only locale-<L>.MPQ.
  bool allLocaleFiles = true;
  // Data/<locale>/realmlist.wtf with "set realmlist logon.example.com\r\n".
  bool realmlist = true;
  // Relative paths (written with "/") to leave out, e.g. "Wow.exe",
  // "Data/common.MPQ" or "Data/enUS/locale-enUS.MPQ".
  std::vector<std::string> omit;
  // 0: each file holds its small text; otherwise each file is this many bytes.
  size_t fileSize = 0;

  static FakeInstallOptions withLocales(std::vector<std::string> l) {
    FakeInstallOptions o;
    o.locales = std::move(l);
    return o;
  }
  static FakeInstallOptions without(std::vector<std::string> rels) {
    FakeInstallOptions o;
    o.omit = std::move(rels);
    return o;
  }
};

// The 16 program and Data files of an installation, in the order a profile
// takes them.
const std::vector<std::string>& fakeBaseFiles();
// The 11 locale files for one locale, in order.
std::vector<std::string> fakeLocaleFiles(std::string_view locale);

// The content a fake file gets when no size is asked for.
std::string fakeContent(std::string_view rel);

// Writes the installation into `root` (created when missing) and returns the
// relative paths written.
std::vector<std::string> makeFakeInstall(const std::string& root, const FakeInstallOptions& options = {});

// A fake installation in a temporary folder of its own, removed with the object.
class FakeInstall {
 public:
  explicit FakeInstall(const FakeInstallOptions& options = {});
  // The installation folder (a "WoW" folder inside the temporary folder).
  const std::string& root() const { return root_; }
  // root()/rel
  std::string operator/(std::string_view rel) const { return root_ + "/" + std::string(rel); }
  const std::vector<std::string>& files() const { return files_; }

 private:
  TempDir dir_;
  std::string root_;
  std::vector<std::string> files_;
};

}  // namespace taldrove::testkit
