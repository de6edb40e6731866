/*
 * Checks how the launcher's TOML configuration turns into a record, and which error text comes
 * back when it can't. config::parse takes its document as an argument, while config::load parses
 * whatever config::setEmbedded stored last, so a test that uses load has to store a document
 * first. The last test pins the values of the document built into the program.
 */
#include <gtest/gtest.h>

#include "app/embedded_config.h"
#include "core/config/config.h"

using namespace taldrove;

TEST(Config, LoadCases) {
  const std::string full = R"(
[branding]
launcher_name = "L"
window_title = "W"
primary_color = "#fff"
[[servers]]
id = "a"
name = "A"
manifest_url = "https://m.example/a.json"
[security]
manifest_pubkey_hex = "00"
[paths]
profiles_subdir = "X/profiles"
)";
  struct Case {
    const char* name;
    std::string doc;
    std::string error;  // empty: loads; a text: the message starts with it
  } cases[] = {
      {"full", full, ""},
      {"no servers", "[branding]\nlauncher_name = \"L\"\n[paths]\nprofiles_subdir = \"p\"\n",
       "config.toml: at least one [[servers]] entry required"},
      {"empty servers array", "servers = []\n", "config.toml: at least one [[servers]] entry required"},
      {"not TOML", "[branding\nx = ", "parse embedded config: "},
      {"number instead of text", "[[servers]]\nid = 5\n", "parse embedded config: "},
      {"table instead of text", "[[servers]]\n[servers.id]\n", "parse embedded config: "},
      {"branding not a table", "branding = \"x\"\n[[servers]]\nid = \"a\"\n", "parse embedded config: "},
      {"unknown keys ignored", full + "\n[extra]\nkey = 1\n", ""},
      {"unknown key in a realm", "[[servers]]\nid = \"a\"\nport = 3724\n", ""},
  };
  for (const auto& c : cases) {
    auto r = config::parse(c.doc);
    if (c.error.empty()) {
      // gtest evaluates the streamed text when the check fails, so error() is not called on a
      // result that loaded.
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      // Matching the start alone leaves the parser's own wording after the prefix free to change.
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.name << ": " << r.error().message();
    }
  }
}

TEST(Config, LoadNeedsEmbeddedDocumentAndParsesAnew) {
  config::setEmbedded("");
  auto none = config::load();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "config not embedded — call config.SetEmbedded() in main before Load");

  config::setEmbedded(app::embeddedConfig());
  // Both records exist before either is changed, so a record shared between loads would show the
  // new name in b.
  auto a = config::load();
  auto b = config::load();
  ASSERT_TRUE(a && b);
  a->servers[0].name = "changed";
  EXPECT_EQ(b->servers[0].name, "Taldrove");  // two independent records
}

TEST(Config, EmbeddedDocument) {
  auto c = config::parse(app::embeddedConfig());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->branding.launcherName, "Taldrove Launcher");
  EXPECT_EQ(c->branding.windowTitle, "Taldrove Launcher");
  EXPECT_EQ(c->branding.primaryColor, "#2e7d32");
  EXPECT_EQ(c->branding.logoPath, "frontend/src/assets/logo.png");
  // This must be an ASSERT: an EXPECT would carry on and index servers[0] of an empty list.
  ASSERT_EQ(c->servers.size(), 1u);
  EXPECT_EQ(c->servers[0].id, "taldrove");
  EXPECT_EQ(c->servers[0].name, "Taldrove");
  EXPECT_EQ(c->servers[0].newsFeedUrl, c->servers[0].website + "/news/api");
  EXPECT_EQ(c->paths.profilesSubdir, "Taldrove/profiles");
  const auto& key = c->security.manifestPubkeyHex;
  EXPECT_EQ(key.size(), 64u);
  // An empty key would pass this check, which looks for a character outside the lowercase hex
  // digits, so the length check above is needed as well.
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}
