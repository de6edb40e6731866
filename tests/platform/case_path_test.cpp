#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/platform/case_path.h"
#include "support/temp_dir.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

TEST(ResolveCasePath, EachElementTakesTheSpellingOnDisk) {
  struct Case {
    const char* name;
    std::vector<std::string> onDisk;  // files (folders end in "/")
    const char* rel;
    const char* want;                 // relative to the root
  } cases[] = {
      {"exact spelling", {"Data/common.MPQ"}, "Data/common.MPQ", "Data/common.MPQ"},
      {"lower-case folder", {"data/common.MPQ"}, "Data/common.MPQ", "data/common.MPQ"},
      {"upper-case folder and file", {"DATA/COMMON.MPQ"}, "Data/common.MPQ", "DATA/COMMON.MPQ"},
      {"program name", {"WoW.exe"}, "Wow.exe", "WoW.exe"},
      {"locale folder", {"Data/enus/locale-enUS.MPQ"}, "Data/enUS/locale-enUS.MPQ", "Data/enus/locale-enUS.MPQ"},
      {"file in another case", {"Data/patch-3.mpq"}, "Data/patch-3.MPQ", "Data/patch-3.mpq"},
      // A new file keeps the given spelling, inside the existing folder.
      {"new file in an existing folder", {"data/"}, "Data/patch-z.MPQ", "data/patch-z.MPQ"},
      {"new folders below an existing one",
       {"interface/"},
       "Interface/AddOns/Foo/Foo.toc",
       "interface/AddOns/Foo/Foo.toc"},
      {"nothing there", {}, "Data/enUS/x.MPQ", "Data/enUS/x.MPQ"},
      // Two spellings on disk: the exact one, else the first in byte order.
      {"exact spelling wins", {"Data/", "data/"}, "data/x", "data/x"},
      {"first in byte order wins", {"DATA/", "data/"}, "Data/x", "DATA/x"},
      // Only ASCII letters fold; other bytes must match as they are.
      {"non-ASCII letters do not fold", {"Ä/"}, "ä/x", "ä/x"},
      {"no partial match", {"Data2/"}, "Data/x", "Data/x"},
      {"dot elements are cleaned", {"data/"}, "./Data//x", "data/x"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const std::string& p : c.onDisk) {
      if (p.ends_with('/')) {
        fs::create_directories(dir / p);
      } else {
        writeFile(dir / p, "x");
      }
    }
    EXPECT_EQ(platform::resolveCasePath(dir.path(), c.rel), dir / c.want) << c.name;
  }
}

TEST(ResolveCasePath, MatchesLinksAndFilesByName) {
  TempDir dir;
  fs::create_directories(dir / "real/Data");
  // A folder that is a symbolic link counts as the folder it names.
  fs::create_directory_symlink(dir / "real/Data", dir / "root-DATA");
  fs::create_directories(dir / "root");
  fs::create_directory_symlink(dir / "real/Data", dir / "root/DATA");
  writeFile(dir / "real/Data/common.MPQ", "x");
  EXPECT_EQ(platform::resolveCasePath(dir / "root", "Data/Common.mpq"), dir / "root/DATA/common.MPQ");
  // A file where a folder is wanted still decides the spelling: the caller
  // then fails on it instead of making a second name beside it.
  writeFile(dir / "root/interface", "a file");
  EXPECT_EQ(platform::resolveCasePath(dir / "root", "Interface/AddOns"), dir / "root/interface/AddOns");
}
