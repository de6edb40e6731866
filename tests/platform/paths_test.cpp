/*
 * Exercises the path helpers through tables of input and expected output. Cleaning, joining and
 * splitting come first, then the folders built from a data folder and a subfolder, then the choice
 * of the user's data folder. The last test sets the environment inside blocks, so each case sees
 * its own variables.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "core/platform/paths.h"
#include "support/temp_dir.h"

using namespace taldrove;
using taldrove::testkit::ScopedEnv;

TEST(Paths, Clean) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", "."},       {"a//b", "a/b"}, {"a/./b/", "a/b"}, {"a/b/../c", "a/c"}, {"../a", "../a"},
               {"/../a", "/a"}, {"/", "/"},      {"a/..", "."},     {"a/../..", ".."},   {"//x//y/", "/x/y"}};
  for (const auto& c : cases) EXPECT_EQ(platform::clean(c.in), c.out) << c.in;
  // Empty elements drop out and the result is cleaned, but a join of nothing but empty elements
  // stays "" where clean("") gives ".".
  EXPECT_EQ(platform::join({"/data", "", "x/../y", "z"}), "/data/y/z");
  EXPECT_EQ(platform::join({"", ""}), "");
  // The split is at the last slash, so "a/" gives "a" and an empty last element.
  for (auto [in, up, last] : {std::tuple{"a/b/c", "a/b", "c"}, {"/a", "/", "a"}, {"a", ".", "a"}, {"a/", "a", ""}}) {
    EXPECT_EQ(platform::parent(in), up) << in;
    EXPECT_EQ(platform::lastElement(in), last) << in;
  }
}

TEST(Paths, ProfilesAndStateFolders) {
  struct Case {
    const char* subdir;
    const char* profiles;
    const char* state;
  } cases[] = {
      {"Taldrove/profiles", "/d/Taldrove/profiles", "/d/Taldrove/state"},
      {"", "/d", "/d/state"},
      {"profiles", "/d/profiles", "/d/profiles/state"},
      {"a/b/c", "/d/a/b/c", "/d/a/b/state"},
      {"a//b/", "/d/a/b", "/d/a/b/state"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::profilesDir("/d", c.subdir), c.profiles) << c.subdir;
    EXPECT_EQ(platform::stateDir("/d", c.subdir), c.state) << c.subdir;
  }
}

TEST(Paths, UserDataDir) {
  {
    ScopedEnv x("XDG_DATA_HOME", "/xdg"), h("HOME", "/home/p");
    EXPECT_EQ(*platform::userDataDir(), "/xdg");
  }
  // Empty or relative: ignored, as the base-directory rules say.
  for (const char* ignored : {"", "rel/data", "./data"}) {
    ScopedEnv x("XDG_DATA_HOME", ignored), h("HOME", "/home/p");
    EXPECT_EQ(*platform::userDataDir(), "/home/p/.local/share") << ignored;
  }
  {
    ScopedEnv x("XDG_DATA_HOME", nullptr), h("HOME", nullptr);
    auto r = platform::userDataDir();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "neither $XDG_DATA_HOME nor $HOME is defined");
  }
}
