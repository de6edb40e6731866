// A player whose data disk is full still gets a launcher: it starts, checks
// an installation on another disk and shows its realms, and a write that
// finds no space answers kind disk-full and leaves the disk as it was.
// The disk is a real tmpfs with every block and inode taken.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/embedded_config.h"
#include "core/error/kind.h"
#include "support/fake_install.h"
#include "support/launcher_rig.h"
#include "support/small_disk.h"

namespace taldrove::app {
namespace {

namespace fs = std::filesystem;

std::set<std::string> filesUnder(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(e.path().string());
  return out;
}

TEST(FullDisk, TheLauncherStartsChecksAndAnswersDiskFullLosingNothing) {
  testkit::LauncherRig rig;
  testkit::SmallDisk disk(rig.dataHome(), false, "size=64k,nr_inodes=16");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  testkit::FakeInstall wow;  // on another disk
  disk.fill();
  const auto before = filesUnder(rig.dataHome());

  ASSERT_TRUE(rig.start(embeddedConfig()));
  const std::string id = rig.app().config().servers.at(0).id;
  auto valid = rig.ops().call("ValidateInstall", testkit::jsonArgs({wow.root()}));
  EXPECT_TRUE(valid) << valid.error().message();
  auto state = rig.ops().call("GetRealmState", testkit::jsonArgs({id}));
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_NE(state->find(R"("state":"none")"), std::string::npos) << *state;

  auto created = rig.ops().call("CreateProfile", testkit::jsonArgs({id, wow.root()}));
  ASSERT_FALSE(created);
  EXPECT_EQ(kindName(kindOf(created.error())), "disk-full") << created.error().message();
  EXPECT_NE(created.error().message().find("No space left on device"), std::string::npos) << created.error().message();
  // Nothing half-made is left on the full disk, and nothing is claimed.
  EXPECT_EQ(filesUnder(rig.dataHome()), before);
  EXPECT_EQ(rig.call("GetProfile", testkit::jsonArgs({id})).find(R"("exists":true)"), std::string::npos);
}

}  // namespace
}  // namespace taldrove::app
