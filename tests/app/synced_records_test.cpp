// The small records that state the truth of the player's files are written
// with an fsync of the file and its folder. With fsync refused (as a failing
// disk answers it), each writer must report the failure and leave the record
// it had before untouched; a writer that did not ask for the sync would
// answer success.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "app/realm_state.h"
#include "app/settings.h"
#include "core/context/context.h"
#include "core/downloader/verified_index.h"
#include "core/json/value.h"
#include "core/manifest/state_store.h"
#include "core/packages/addon_record.h"
#include "core/platform/refusals.h"
#include "core/profile/profile.h"
#include "support/temp_dir.h"

namespace taldrove::app {
namespace {

namespace fs = std::filesystem;

struct RefuseFsync {
  RefuseFsync() { platform::refuseForTesting(platform::Call::fsync, EIO); }
  ~RefuseFsync() { platform::refuseForTesting(platform::Call::fsync, 0); }
};

TEST(SyncedRecords, EachRecordAsksForTheSyncAndKeepsItsOldVersionWhenItFails) {
  testkit::TempDir tmp;
  const std::string state = tmp / "state";
  fs::create_directories(state + "/realms");
  auto profiles = profile::Manager::open(tmp / "profiles").value();
  RealmStates realms(state, *profiles, Context(), {"r1"});
  SettingsStore settings(tmp / "config/settings.json");
  auto manifests = manifest::StateStore::open(state).value();
  const std::string addons = tmp / "Interface/AddOns";
  fs::create_directories(addons);

  struct Case {
    const char* record;
    // Writes one version of the record; `n` makes each version differ.
    std::function<Result<void>(int n)> write;
  };
  const std::vector<Case> cases = {
      {"realm state",
       [&](int n) { return realms.update("r1", [&](RealmRecord& r) { r.installedHash = std::to_string(n); }); }},
      {"installed list", [&](int n) { return realms.setInstalled("r1", InstalledSet{.hash = std::to_string(n)}); }},
      {"settings",
       [&](int n) -> Result<void> {
         TRY(settings.set(json::parse(R"({"downloadLimitKBps": )" + std::to_string(n) + "}").value()));
         return {};
       }},
      {"manifest state", [&](int n) { return manifests->set("r1", manifest::ServerState{.etag = std::to_string(n)}); }},
      {"add-on record",
       [&](int n) {
         return packages::writeAddonRecord(addons, packages::AddonRecord{.name = "kit", .installedAt = n});
       }},
      {"quick-check index",
       [&](int n) {
         auto index = downloader::VerifiedIndex::open(state, tmp / "profile0");
         testkit::writeFile(tmp / "profile0/f", std::to_string(n));
         index.record("f", tmp / "profile0/f", std::string(64, 'a'), platform::fileInfo(tmp / "profile0/f").value(), n);
         return index.save();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    ASSERT_TRUE(c.write(1));
    // Every file the writer touched, with its bytes after the first write.
    std::map<std::string, std::string> kept;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      if (e.is_regular_file()) kept[e.path().string()] = testkit::readFile(e.path().string());
    }
    {
      RefuseFsync refused;
      auto r = c.write(2);
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find("Input/output error"), std::string::npos) << r.error().message();
    }
    for (const auto& [path, bytes] : kept) {
      if (path.ends_with("/profile0/f")) continue;  // the profile file itself, not a record
      EXPECT_EQ(testkit::readFile(path), bytes) << path;
    }
  }
}

}  // namespace
}  // namespace taldrove::app
