#include "app/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/digest/sha256.h"
#include "core/downloader/verified_index.h"
#include "core/platform/fs.h"
#include "support/temp_dir.h"

namespace taldrove::app {
namespace {

namespace fs = std::filesystem;

std::string sha(std::string_view body) {
  digest::Sha256 d;
  d.update(body);
  return d.finishHex().value();
}

// The check before Play looks each file up by the manifest's spelling first
// and by the spelling on disk only when that misses: a profile whose folders
// came from Windows as "data/" and "interface/addons/" is as whole as one
// spelled like the manifest, and a file that is gone is found gone in both.
TEST(Preflight, FilesAreFoundInWhateverCaseTheProfileSpellsThem) {
  testkit::TempDir tmp;
  const std::string root = tmp / "profile";
  const std::string state = tmp / "state";
  fs::create_directories(state);
  // Manifest spelling -> spelling on disk.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Data/patch-4.MPQ", "data/patch-4.MPQ"},
      {"Data/enUS/patch-enUS-4.MPQ", "data/ENUS/patch-enus-4.mpq"},
      {"Interface/AddOns/Kit/Kit.toc", "interface/addons/Kit/Kit.toc"},
      {"Wow.exe", "Wow.exe"},
  };
  InstalledSet installed;
  auto index = downloader::VerifiedIndex::open(state, root);
  for (const auto& [path, onDisk] : files) {
    const std::string body = "bytes of " + path;
    testkit::writeFile(root + "/" + onDisk, body);
    const std::string dest = root + "/" + onDisk;
    // Checked well after the files were written, as a real profile's are.
    index.record(path, dest, sha(body), platform::fileInfo(dest).value(),
                 downloader::VerifiedIndex::nowNs() + 5'000'000'000);
    installed.files.push_back({path, sha(body)});
  }
  ASSERT_TRUE(index.save());

  EXPECT_EQ(changedFiles(state, root, installed), std::vector<std::string>{});

  fs::remove(root + "/data/ENUS/patch-enus-4.mpq");
  testkit::writeFile(root + "/Data/patch-4.MPQ", "another file spelled as the manifest spells it");
  // The exact spelling now exists and is not the verified file.
  EXPECT_EQ(changedFiles(state, root, installed),
            (std::vector<std::string>{"Data/patch-4.MPQ", "Data/enUS/patch-enUS-4.MPQ"}));
}

}  // namespace
}  // namespace taldrove::app
