/*
 * Pins down the one text a manifest is reduced to before it is hashed. parseManifest turns a
 * document into a record, canonicalForm writes that record back with a fixed member order and
 * fixed escapes, and contentHash is the SHA-256 of the result. Layout, key order, unknown members
 * and the source's choice of escapes must therefore not matter, while a missing file list and an
 * empty one stay apart. The expected texts are spelled out in full, since one changed byte changes
 * the hash.
 */
#include <gtest/gtest.h>

#include "core/digest/sha256.h"
#include "core/manifest/manifest.h"

namespace taldrove::manifest {
namespace {

// A failed parse comes back as text, so it shows up as a mismatch in the comparison and the failed
// result is never dereferenced.
std::string canon(std::string_view doc) {
  auto m = parseManifest(doc);
  if (!m) return "ERROR: " + m.error().message();
  return *canonicalForm(*m);
}

// The members before "files", as the canonical form writes them for `head`.
constexpr const char* kHead =
    R"({"schema_version":1,"server_id":"r1","client_version":"3.3.5a","realmlist":"logon.example","locale":"enUS","min_launcher_version":"1.0.0",)";

TEST(CanonicalForm, OneFormWhateverTheLayout) {
  const std::string want =
      std::string(kHead) +
      R"("files":[{"path":"Data/patch-A.MPQ","url":"https://cdn.example/patch-A.MPQ","size":10,"sha256":"ab","required":true}]})";
  const char* compact =
      R"({"schema_version":1,"server_id":"r1","client_version":"3.3.5a","realmlist":"logon.example","locale":"enUS","min_launcher_version":"1.0.0","files":[{"path":"Data/patch-A.MPQ","url":"https://cdn.example/patch-A.MPQ","size":10,"sha256":"ab","required":true}]})";
  const char* reordered = R"(
    {
      "files": [ { "required": true, "sha256": "ab", "size": 10,
                   "url": "https:\/\/cdn.example\/patch-A.MPQ", "path": "Data/patch-\u0041.MPQ",
                   "unknown": {"x": [1, 2]} } ],
      "min_launcher_version" : "1.0.0", "locale":"enUS", "realmlist":"logon.example",
      "client_version":"3.3.5a", "SERVER_ID": "ignored", "server_id":"\u0072\u0031", "schema_version":1,
      "extra": null
    }
  )";
  EXPECT_EQ(canon(compact), want);
  EXPECT_EQ(canon(reordered), want);
  EXPECT_EQ(*contentHash(*parseManifest(compact)), *contentHash(*parseManifest(reordered)));
  // Hashing the expected text directly shows that contentHash adds nothing to the canonical form.
  EXPECT_EQ(*contentHash(*parseManifest(compact)), digest::sha256Hex(want).value());
}

TEST(CanonicalForm, Cases) {
  struct Case {
    const char* name;
    std::string doc;
    std::string want;
  };
  auto withFiles = [](const std::string& files) {
    return std::string(
               R"({"schema_version":1,"server_id":"r1","client_version":"3.3.5a","realmlist":"logon.example","locale":"enUS","min_launcher_version":"1.0.0","files":)") +
           files + "}";
  };
  // Sets realmlist alone; the argument is raw JSON, quotes included, so a case can choose its
  // escapes.
  auto textOf = [](const std::string& jsonText) { return R"({"realmlist":)" + jsonText + "}"; };
  // The matching result: members the document left out are written with their defaults, and files
  // as null.
  auto formOf = [](const std::string& canonicalText) {
    return R"({"schema_version":0,"server_id":"","client_version":"","realmlist":)" + canonicalText +
           R"(,"locale":"","min_launcher_version":"","files":null})";
  };
  const std::vector<Case> cases = {
      {"no files member",
       R"({"schema_version":1,"server_id":"r1","client_version":"3.3.5a","realmlist":"logon.example","locale":"enUS","min_launcher_version":"1.0.0"})",
       std::string(kHead) + R"("files":null})"},
      {"files null", withFiles("null"), std::string(kHead) + R"("files":null})"},
      {"files empty", withFiles("[]"), std::string(kHead) + R"("files":[]})"},
      {"empty label left out",
       withFiles(R"([{"path":"a","url":"u","size":0,"sha256":"","required":false,"label":""}])"),
       std::string(kHead) + R"("files":[{"path":"a","url":"u","size":0,"sha256":"","required":false}]})"},
      {"one-space label kept", withFiles(R"([{"path":"a","label":" "}])"),
       std::string(kHead) + R"("files":[{"path":"a","url":"","size":0,"sha256":"","required":false,"label":" "}]})"},
      {"negative size", withFiles(R"([{"size":-5}])"),
       std::string(kHead) + R"("files":[{"path":"","url":"","size":-5,"sha256":"","required":false}]})"},
      {"empty document object", "{}", formOf(R"("")")},
      {"html characters", textOf(R"("<b>&")"), formOf(R"("\u003cb\u003e\u0026")")},
      {"e acute as UTF-8", textOf("\"caf\xc3\xa9\""), formOf("\"caf\xc3\xa9\"")},
      {"e acute from an escape", textOf(R"("caf\u00e9")"), formOf("\"caf\xc3\xa9\"")},
      {"line separator", textOf("\"a\xe2\x80\xa8z\""), formOf(R"("a\u2028z")")},
      {"paragraph separator escape", textOf(R"("a\u2029z")"), formOf(R"("a\u2029z")")},
      {"control characters", textOf(R"("\u0001\u001F\b\f\n\r\t\u0000")"), formOf(R"("\u0001\u001f\b\f\n\r\t\u0000")")},
      {"quote and backslash", textOf(R"("a\"b\\c")"), formOf(R"("a\"b\\c")")},
      {"slash and DEL as they are", textOf(R"("a\/b\u007f")"), formOf("\"a/b\x7f\"")},
      // Read as U+FFFD, which is then an ordinary character.
      {"invalid UTF-8", textOf("\"a\xff\xc3z\""), formOf("\"a\xef\xbf\xbd\xef\xbf\xbdz\"")},
      {"unpaired surrogate", textOf(R"("a\ud800z")"), formOf("\"a\xef\xbf\xbdz\"")},
      {"astral character from a pair", textOf(R"("\ud83d\ude00")"), formOf("\"\xf0\x9f\x98\x80\"")},
      {"case-insensitive key, later wins", R"({"REALMLIST":"a","Realmlist":"b"})", formOf(R"("b")")},
      {"any matching key, the later wins", R"({"realmlist":"a","REALMLIST":"b"})", formOf(R"("b")")},
  };
  for (const auto& c : cases) EXPECT_EQ(canon(c.doc), c.want) << c.name;
}

TEST(CanonicalForm, BadBytesInARecordBuiltInCode) {
  Manifest m;
  // FF is one bad byte and the cut-off E2 80 two, so three replacements are written.
  m.realmlist = "a\xff\xe2\x80z";
  m.files.push_back(File{.path = "p\x80", .url = "", .size = 0, .sha256 = "", .required = true, .label = ""});
  EXPECT_EQ(
      *canonicalForm(m),
      R"({"schema_version":0,"server_id":"","client_version":"","realmlist":"a\ufffd\ufffd\ufffdz","locale":"","min_launcher_version":"",)"
      R"("files":[{"path":"p\ufffd","url":"","size":0,"sha256":"","required":true}]})");
}

TEST(CanonicalForm, UnreadableDocuments) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"fraction", R"({"schema_version":1.0})"},
      {"exponent", R"({"schema_version":1e3})"},
      {"beyond 64 bits", R"({"schema_version":9223372036854775808})"},
      {"text as integer", R"({"schema_version":"1"})"},
      {"number as text", R"({"realmlist":5})"},
      {"files not a list", R"({"files":{}})"},
      {"file not an object", R"({"files":[1]})"},
      {"not JSON", R"({"realmlist":)"},
      {"array document", R"([])"},
  };
  // One unreadable member is enough to refuse the whole document; no default is put in its place.
  for (const auto& [name, doc] : cases) EXPECT_FALSE(parseManifest(doc)) << name;
  // The smallest signed 64-bit value is still accepted; its positive counterpart, one past the
  // largest, is the refused case above.
  EXPECT_TRUE(parseManifest(R"({"schema_version":-9223372036854775808})"));
}

TEST(CanonicalForm, EmptyListAndNoListHashDifferently) {
  auto none = parseManifest(R"({"server_id":"r"})");
  auto empty = parseManifest(R"({"server_id":"r","files":[]})");
  ASSERT_TRUE(none && empty);
  // One is written with files as null, the other with [], so the hashed texts differ.
  EXPECT_NE(*contentHash(*none), *contentHash(*empty));
}

TEST(CanonicalForm, EnvelopeReadsItsManifest) {
  auto s = parseSigned(R"({"Manifest":{"server_id":"r"},"signature":"aa","PUBKEY":"bb","other":1})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->manifest.serverId, "r");
  // Set because the manifest has no files member; an empty list alone could not tell that from [].
  EXPECT_TRUE(s->manifest.filesAbsent);
  EXPECT_EQ(s->signatureHex, "aa");
  EXPECT_EQ(s->pubkeyHex, "bb");
  // Missing envelope members are no parse error: the manifest is then a record of defaults,
  // written like that of an empty document.
  auto bare = parseSigned("{}");
  ASSERT_TRUE(bare);
  EXPECT_EQ(
      *canonicalForm(bare->manifest),
      R"({"schema_version":0,"server_id":"","client_version":"","realmlist":"","locale":"","min_launcher_version":"","files":null})");
}

}  // namespace
}  // namespace taldrove::manifest
