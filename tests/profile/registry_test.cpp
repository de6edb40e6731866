/*
 * Checks how profile::Manager keeps its profiles in profiles.json under the root folder it is
 * opened on. open() reads the file, get() looks up an id, and create() makes a profile and saves
 * the file, so the tests follow a profile from its creation to the text on disk and back through a
 * second Manager. Failures come back as results whose message is compared, in full or by prefix.
 * Each test works in a TempDir of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/profile/profile.h"
#include "support/fake_install.h"
#include "support/temp_dir.h"
#include "support/write_faults.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

TEST(Registry, FirstStartWritesNothingUntilAProfileIsMade) {
  TempDir data;
  std::string root = data / "Taldrove/profiles";
  auto m = profile::Manager::open(root);
  ASSERT_TRUE(m) << m.error().message();
  // Not even the folder: it is made with the first profile.
  EXPECT_FALSE(fs::exists(data / "Taldrove"));
  EXPECT_FALSE((*m)->get("taldrove"));
}

TEST(Registry, FileLayoutAndRoundTrip) {
  TempDir data;
  FakeInstall base;
  std::string root = data / "a<b>&c";
  {
    // This Manager ends with the block, so the one opened further down can know the profiles from
    // the file alone.
    auto m = profile::Manager::open(root);
    ASSERT_TRUE(m);
    auto p = (*m)->create(Context(), "realm", base.root(), "enUS");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(*p, (profile::Profile{"realm", root + "/realm", "enUS", base.root()}));
    auto q = (*m)->create(Context(), "alpha", base.root(), "enUS");
    ASSERT_TRUE(q) << q.error().message();
  }
  std::string esc = data.path() + "/a\\u003cb\\u003e\\u0026c";
  std::string content = readFile(root + "/profiles.json");
  // Element order is not promised; each element's layout is.
  auto element = [&](const std::string& id) {
    // Pins key order and indentation as well as values. Only the root needs the escaped form,
    // since the base install lies outside the oddly named folder.
    return "  {\n    \"server_id\": \"" + id + "\",\n    \"root\": \"" + esc + "/" + id +
           "\",\n    \"locale\": \"enUS\",\n    \"base_install\": \"" + base.root() + "\"\n  }";
  };
  // The whole file is compared, so an extra element or a newline after the closing bracket fails
  // the test too.
  EXPECT_TRUE(content == "[\n" + element("alpha") + ",\n" + element("realm") + "\n]" ||
              content == "[\n" + element("realm") + ",\n" + element("alpha") + "\n]")
      << content;
  EXPECT_TRUE(testkit::siblingsIn(root).empty());

  auto again = profile::Manager::open(root);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->get("realm"), (profile::Profile{"realm", root + "/realm", "enUS", base.root()}));
  EXPECT_EQ((*again)->get("alpha")->root, root + "/alpha");
}

TEST(Registry, LoadingTheFile) {
  // A null error marks a case that must load, and only then are the ids looked up. With no ids
  // listed, as for null and the empty array, the case asks just that open() succeeds.
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> ids;  // expected ids when it loads
    const char* error;             // prefix of the error otherwise
  } cases[] = {
      {"null", "null", {}, nullptr},
      {"empty array", "[]", {}, nullptr},
      {"keys in any case, unknown keys ignored, null element skipped",
       R"([{"SERVER_ID":"a","Root":"/r/a","extra":1}, null])",
       {"a"},
       nullptr},
      {"later duplicate wins", R"([{"server_id":"a","root":"/1"},{"server_id":"a","root":"/2"}])", {"a"}, nullptr},
      {"not JSON", "[{", {}, "parse profiles.json: "},
      {"an object", R"({"server_id":"a"})", {}, "parse profiles.json: "},
      {"wrong type", R"([{"server_id":5}])", {}, "parse profiles.json: "},
      {"element not an object", R"(["a"])", {}, "parse profiles.json: "},
  };
  for (const auto& c : cases) {
    TempDir data;
    writeFile(data / "profiles.json", c.content);
    auto m = profile::Manager::open(data.path());
    if (c.error) {
      ASSERT_FALSE(m) << c.name;
      EXPECT_TRUE(m.error().message().starts_with(c.error)) << c.name << ": " << m.error().message();
      continue;
    }
    ASSERT_TRUE(m) << c.name << ": " << m.error().message();
    for (const auto& id : c.ids) EXPECT_TRUE((*m)->get(id)) << c.name << " " << id;
  }

  // The later of two elements counts, and the next save keeps one.
  TempDir data;
  FakeInstall base;
  // Creating "b" forces a save, which must carry the loaded "a" along with root /2 and drop the /1
  // element for good.
  writeFile(data / "profiles.json", R"([{"server_id":"a","root":"/1"},{"server_id":"a","root":"/2"}])");
  auto m = profile::Manager::open(data.path());
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)->get("a")->root, "/2");
  ASSERT_TRUE((*m)->create(Context(), "b", base.root(), "enUS"));
  std::string content = readFile(data / "profiles.json");
  EXPECT_NE(content.find(R"("root": "/2")"), std::string::npos) << content;
  EXPECT_EQ(content.find(R"("root": "/1")"), std::string::npos) << content;

  // An unreadable file is returned as it is; a root that cannot be made
  // fails the first profile, not the start.
  TempDir odd;
  // A folder in the file's place makes the read itself fail, which must not be taken for a missing
  // file and an empty registry.
  fs::create_directories(odd / "profiles.json");
  auto unreadable = profile::Manager::open(odd.path());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "read " + odd.path() + "/profiles.json: Is a directory");
  // The root lies below a regular file, so its parent can never become a folder. The error names
  // that parent, the first path that could not be made.
  writeFile(odd / "file", "x");
  auto noRoot = profile::Manager::open(odd / "file/profiles");
  ASSERT_TRUE(noRoot) << noRoot.error().message();
  auto made = (*noRoot)->create(Context(), "r", base.root(), "enUS");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), "mkdir " + odd.path() + "/file: Not a directory");
}

TEST(Registry, BadRealmIdsAreRefusedBeforeAnythingIsTouched) {
  TempDir data;
  FakeInstall base;
  auto m = profile::Manager::open(data / "profiles");
  ASSERT_TRUE(m);
  // The last id is given its length of 3, because a plain literal would end at the NUL and test
  // the harmless "a" instead.
  for (const std::string& id : {std::string(), std::string("."), std::string(".."), std::string("../escape"),
                                std::string("a/b"), std::string("/abs"), std::string("a\\b"), std::string("a\0b", 3)}) {
    auto r = (*m)->create(Context(), id, base.root(), "enUS");
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().message().starts_with("invalid realm id " + quote(id) + ": ")) << r.error().message();
  }
  // Nothing was made, no folder beside the profiles root either.
  EXPECT_TRUE(fs::is_empty(data.path()));
  // Dots inside a name are fine.
  EXPECT_TRUE((*m)->create(Context(), "..realm.", base.root(), "enUS"));
}

TEST(Registry, ConcurrentLookupsAndCreations) {
  TempDir data;
  FakeInstall base;
  auto made = profile::Manager::open(data.path());
  ASSERT_TRUE(made);
  profile::Manager& m = **made;
  std::atomic<bool> stop{false};
  std::atomic<int> created{0}, already{0};
  std::vector<std::thread> threads;
  // Two readers look up ids that are appearing at that moment. A miss is fine; a hit must already
  // carry its own id.
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        for (const char* id : {"r0", "r1", "r2", "dup"}) {
          if (auto p = m.get(id)) {
            EXPECT_EQ(p->serverId, id);
          }
        }
      }
    });
  }
  std::vector<std::thread> creators;
  for (int i = 0; i < 3; ++i) {
    creators.emplace_back([&, i] { EXPECT_TRUE(m.create(Context(), "r" + std::to_string(i), base.root(), "enUS")); });
  }
  // Three threads race for one id: whichever comes first creates it and the other two must get the
  // ordinary refusal, hence 1 created and 2 already there.
  for (int i = 0; i < 3; ++i) {
    creators.emplace_back([&] {
      auto r = m.create(Context(), "dup", base.root(), "enUS");
      if (r) {
        ++created;
      } else {
        EXPECT_EQ(r.error().message(), "profile dup already exists");
        ++already;
      }
    });
  }
  // The creators are joined before stop is set, so the lookups go on for as long as profiles are
  // being made. Joining the readers first would hang, as they loop until stop.
  for (auto& t : creators) t.join();
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(already, 2);
  // Reading the file afresh shows whether one creation's save overwrote another's: all four ids
  // must have reached the disk.
  auto reread = profile::Manager::open(data.path());
  ASSERT_TRUE(reread);
  for (const char* id : {"r0", "r1", "r2", "dup"}) EXPECT_TRUE((*reread)->get(id)) << id;
}
