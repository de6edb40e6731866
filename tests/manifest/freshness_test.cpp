// Versions and expiry of signed manifests: the format's new members, the
// rules that refuse replayed, dropped, reused and expired versions, the
// record of the highest version, and signing keys that can be replaced.

#include "core/manifest/freshness.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/config/config.h"
#include "core/digest/hex.h"
#include "core/error/kind.h"
#include "core/manifest/signature.h"
#include "core/manifest/utc_time.h"
#include "support/manifest_fixture.h"
#include "support/temp_dir.h"

namespace taldrove::manifest {
namespace {

using namespace testing;

// 2026-01-31T00:00:00Z
constexpr int64_t kJan31 = 1769817600;

// The canonical form is what gets hashed and signed, so a new member must leave no trace in it
// when absent. Otherwise manifests signed before the member existed would stop verifying.
TEST(ManifestVersion, ManifestsWithoutTheNewMembersKeepTheirHash) {
  // The fixture's hash, computed outside this code before versions existed.
  EXPECT_EQ(*contentHash(fixtureManifest()), "752629d17e51946ccee1feae207c3f1232b9dc157408ca42f0823bcb6c504090");
  // A document carrying them as null or empty reads as one without them.
  auto doc = *canonicalForm(fixtureManifest());
  std::string withNulls = doc;
  // Position 1 is just after the opening brace, so the two members become the first of the
  // document.
  withNulls.insert(1, R"("version":null,"expires":"",)");
  EXPECT_EQ(*canonicalForm(*parseManifest(withNulls)), doc);
}

TEST(ManifestVersion, CanonicalPlaceAndSignature) {
  Manifest m = fixtureManifest();
  m.version = 7;
  m.expires = "2026-01-31T00:00:00Z";
  std::string form = *canonicalForm(m);
  EXPECT_NE(form.find(R"("min_launcher_version":"1.0.0","version":7,"expires":"2026-01-31T00:00:00Z","files":[)"),
            std::string::npos)
      << form;
  // Read back from a document in another order, the same bytes.
  std::string shuffled = R"({"expires":"2026-01-31T00:00:00Z","VERSION":7,)" + form.substr(1);
  // The search is case-sensitive: it passes over the "VERSION" put in front and removes the 12
  // characters of the original member. Reading the rest must then match that name whatever its
  // case.
  shuffled.erase(shuffled.find(R"("version":7,)"), 12);
  // Starting at 40 skips the copy in front, which ends before that position, and removes the 33
  // characters of the original. Each member is left once, in an unusual place.
  shuffled.erase(shuffled.find(R"("expires":"2026-01-31T00:00:00Z",)", 40), 33);
  EXPECT_EQ(*canonicalForm(*parseManifest(shuffled)), form);

  // Both are signed: changing either breaks the signature.
  Signed env = *parseSigned(signedDocument(m));
  // The untouched envelope must verify first, or the failures below would prove nothing about the
  // changes.
  ASSERT_TRUE(verifySignature(env, fixturePubHex()));
  // The unary plus turns each lambda into a plain function pointer; without it the list would hold
  // four different types and not compile.
  for (auto change : {+[](Manifest& x) { x.version = 8; }, +[](Manifest& x) { x.version.reset(); },
                      +[](Manifest& x) { x.expires = "2027-01-31T00:00:00Z"; }, +[](Manifest& x) { x.expires = ""; }}) {
    // A new copy each time, so that one change alone breaks the signature.
    Signed forged = env;
    change(forged.manifest);
    EXPECT_EQ(verifySignature(forged, fixturePubHex()).error().message(), "signature invalid");
  }
}

// An unreadable value is an error and isn't treated as absent, unlike null or an empty expiry.
// Zero is refused as a version because the recorded state uses 0 for "none".
TEST(ManifestVersion, UnreadableValues) {
  struct Case {
    const char* member;
    const char* want;
  };
  const Case cases[] = {
      {R"("version":0)", R"(field "version": must be an integer of at least 1, not 0)"},
      {R"("version":-3)", R"(field "version": must be an integer of at least 1, not -3)"},
      {R"("version":1.5)", R"(field "version")"},
      {R"("version":"5")", R"(field "version")"},
      {R"("expires":"2026-02-30T00:00:00Z")", R"(field "expires": "2026-02-30T00:00:00Z" is not an RFC 3339)"},
      {R"("expires":"2026-01-31T00:00:00+01:00")", R"(field "expires": )"},
      {R"("expires":"2026-01-31")", R"(field "expires": )"},
      {R"("expires":1769817600)", R"(field "expires")"},
  };
  for (const auto& c : cases) {
    // The document holds nothing but the member under test, so the error can't be about another
    // member's value.
    auto m = parseManifest(std::string("{") + c.member + "}");
    ASSERT_FALSE(m) << c.member;
    EXPECT_TRUE(m.error().message().starts_with(c.want)) << c.member << " -> " << m.error().message();
  }
}

// The result is optional because 0 is a real time, the epoch. Lower-case letters, a zero offset
// and a fraction are read, the fraction being dropped: .999 gives the same second as none. Other
// offsets, a missing zone, hour 24 and a dot without digits are refused.
TEST(UtcTime, ReadAndWrite) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-01-31T00:00:00Z", kJan31},
      {"2026-01-31t00:00:00z", kJan31},
      {"2026-01-31T00:00:00+00:00", kJan31},
      {"2026-01-31T00:00:00.999Z", kJan31},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"2016-12-31T23:59:60Z", 1483228800},  // a leap second counts as the next one
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-31T24:00:00Z", std::nullopt},
      {"2026-01-31T00:00:00", std::nullopt},
      {"2026-01-31T00:00:00.Z", std::nullopt},
      {"2026-01-31 00:00:00Z", std::nullopt},
      {"2026-01-31T00:00:00-05:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseUtcTime(c.text), c.want) << c.text;
  // Writing and reading must undo each other, also on 29 February 2000 (951782400) and in the year
  // 2100 (4102444800), which no longer fits in 32 signed bits.
  for (int64_t t : {int64_t{0}, kJan31, int64_t{1709251199}, int64_t{4102444800}, int64_t{951782400}})
    EXPECT_EQ(parseUtcTime(formatUtcTime(t)), t) << formatUtcTime(t);
  // 3723 = 1 * 3600 + 2 * 60 + 3, so hours, minutes and seconds each get a different value and a
  // swap would show.
  EXPECT_EQ(formatUtcTime(kJan31 + 3723), "2026-01-31T01:02:03Z");
}

// A manifest of version `v` (none: unversioned) whose content differs by `realmlist`.
Manifest made(std::optional<int64_t> v, std::string realmlist = "logon.example", std::string expires = "") {
  Manifest m = fixtureManifest(std::move(realmlist));
  m.version = v;
  m.expires = std::move(expires);
  return m;
}

// Gives the verdict as text, "ok" or the message, and checks on the way that a refusal counts as a
// signature error. It uses EXPECT since gtest's ASSERT macros need a function that returns void.
std::string outcome(const ServerState& seen, const Manifest& m, int64_t now = kJan31) {
  auto r = checkFreshness(seen, m, *contentHash(m), now);
  if (!r) {
    EXPECT_EQ(kindOf(r.error()), ErrorKind::signature) << r.error().message();
    return r.error().message();
  }
  return "ok";
}

TEST(Freshness, Rules) {
  ServerState none;
  ServerState v5;
  v5.version = 5;
  // The hash of made(5) with its default realm list: made(5) again is the same content, made(5,
  // "other") is not.
  v5.versionHash = *contentHash(made(5));
  const std::string replay = "the realm's server may be serving an old copy";
  struct Case {
    const char* name;
    const ServerState& seen;
    Manifest m;
    int64_t now;
    std::string want;
  };
  // Expiry allows 300 seconds of clock difference: with the expiry at kJan31, 300 seconds later
  // still passes and 301 fails. The cases refer to none and v5 instead of copying them, so both
  // must outlive the array.
  const Case cases[] = {
      {"first, unversioned", none, made(std::nullopt), kJan31, "ok"},
      {"first, versioned", none, made(3), kJan31, "ok"},
      {"newer", v5, made(6, "other"), kJan31, "ok"},
      {"same version, same content", v5, made(5), kJan31, "ok"},
      {"replayed older", v5, made(4), kJan31, "manifest version 4 is older than version 5 already seen: " + replay},
      {"version dropped", v5, made(std::nullopt), kJan31,
       "the manifest has no version, but version 5 already seen: " + replay},
      {"same version, other content", v5, made(5, "other"), kJan31,
       "manifest version 5 has other content than the version 5 already seen: the realm must give every changed "
       "manifest a new version"},
      {"not yet expired", none, made(1, "x", "2026-01-31T00:00:00Z"), kJan31 - 1, "ok"},
      {"expired within the skew", none, made(1, "x", "2026-01-31T00:00:00Z"), kJan31 + 300, "ok"},
      {"expired beyond the skew", none, made(1, "x", "2026-01-31T00:00:00Z"), kJan31 + 301,
       "the realm's manifest expired on 2026-01-31T00:00:00Z: the realm must publish a fresh one"},
      // An old copy that has also expired is told as expired: that is what the operator must fix first.
      {"expired and older", v5, made(4, "x", "2026-01-01T00:00:00Z"), kJan31,
       "the realm's manifest expired on 2026-01-01T00:00:00Z: the realm must publish a fresh one"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.seen, c.m, c.now), c.want) << c.name;
}

TEST(Freshness, RecordsTheAcceptedVersionAndExpiry) {
  ServerState seen;
  seen.etag = "\"e\"";
  seen.manifestHash = "h";
  Manifest m = made(9, "x", "2026-03-01T00:00:00Z");
  // The result is a new state built from the old one: version, its hash and the expiry come from
  // the manifest, and the rest is carried over.
  auto next = checkFreshness(seen, m, *contentHash(m), kJan31);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->version, 9);
  EXPECT_EQ(next->versionHash, *contentHash(m));
  EXPECT_EQ(next->expires, "2026-03-01T00:00:00Z");
  EXPECT_EQ(next->etag, "\"e\"");  // the caller's to set

  // An unversioned manifest keeps no version of its own.
  auto plain = checkFreshness(ServerState{}, made(std::nullopt), "h2", kJan31);
  ASSERT_TRUE(plain);
  // 0 stands for "no version seen", which is why a later manifest of version 1 or more is accepted
  // after it.
  EXPECT_EQ(plain->version, 0);
  EXPECT_EQ(plain->expires, "");

  // "Not modified" brings no manifest: the one in force must still be fresh.
  FetchResult notModified;
  notModified.etag = "\"e\"";
  EXPECT_TRUE(checkFreshness(*next, notModified, kJan31));
  // Forty days after 31 January is 12 March, past the recorded expiry of 1 March. A server that
  // keeps answering 304 thus can't hold a client on an expired manifest.
  auto frozen = checkFreshness(*next, notModified, kJan31 + int64_t{40} * 86400);
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error().message(),
            "the realm's manifest expired on 2026-03-01T00:00:00Z: the realm must publish a fresh one");
}

TEST(Freshness, TheStoreNeverLowersTheHighestVersion) {
  testkit::TempDir dir;
  auto store = *StateStore::open(dir.path());
  ServerState v6;
  v6.etag = "\"6\"";
  v6.version = 6;
  v6.versionHash = "h6";
  v6.expires = "2026-03-01T00:00:00Z";
  // Nothing is recorded for "r" yet, so this write sets the highest version that the next one must
  // not lower.
  ASSERT_TRUE(store->set("r", v6));
  // A sync that read the state before the update check recorded version 6
  // writes what it knew: version 5.
  ServerState late;
  late.etag = "\"5\"";
  late.version = 5;
  late.versionHash = "h5";
  ASSERT_TRUE(store->set("r", late));
  auto got = store->get("r");
  // The tag follows the last write, but version and versionHash stay together at the highest. With
  // "h5" beside version 6, the genuine version 6 would look like one reused for other content.
  EXPECT_EQ(got.etag, "\"5\"");
  EXPECT_EQ(got.version, 6);
  EXPECT_EQ(got.versionHash, "h6");

  // Kept across a restart, in the file beside the tag and hash.
  auto again = *StateStore::open(dir.path());
  // A second store reads the same directory, so the value comes from the file and not from the
  // first store's memory.
  EXPECT_EQ(again->get("r").version, 6);
  auto text = testkit::readFile(again->path());
  // The raw string spans lines, so key order, line breaks and indentation are part of the match:
  // re-indenting these lines breaks the test.
  EXPECT_NE(text.find(R"("lastChecked": 0,
      "version": 6,
      "versionHash": "h6")"),
            std::string::npos)
      << text;
}

class KeyRotation : public ::testing::Test {
 protected:
  // Fixed 32-byte seeds give the same three keys on each run, and different seeds keep them apart.
  SigningKey oldKey_ = *SigningKey::fromSeed(std::string(32, '\x01'));
  SigningKey newKey_ = *SigningKey::fromSeed(std::string(32, '\x02'));
  SigningKey unknown_ = *SigningKey::fromSeed(std::string(32, '\x03'));
  std::string hex(const SigningKey& k) { return digest::hexEncode(k.publicKey()); }
  // Signs a manifest with one key and verifies it against a list, so each test line pairs a signer
  // with the keys a launcher accepts.
  std::string check(const SigningKey& signer, const std::vector<std::string>& accepted) {
    auto env = *parseSigned(signedDocument(made(1), false, signer));
    auto r = verifySignature(env, accepted);
    return r ? "ok" : r.error().message();
  }
};

TEST_F(KeyRotation, AnyAcceptedKeySigns) {
  const std::vector<std::string> both = {hex(oldKey_), hex(newKey_)};
  EXPECT_EQ(check(oldKey_, both), "ok");
  EXPECT_EQ(check(newKey_, both), "ok");
  // The message names the key found and then the accepted ones in the order given, joined by " or
  // ".
  EXPECT_EQ(check(unknown_, both),
            "pubkey mismatch: manifest=" + hex(unknown_) + " expected=" + hex(oldKey_) + " or " + hex(newKey_));
  // Once the old key is dropped, what it signed is refused.
  EXPECT_EQ(check(oldKey_, {hex(newKey_)}).rfind("pubkey mismatch: ", 0), 0u);
  // An envelope naming an accepted key but signed by another fails the signature.
  auto env = *parseSigned(signedDocument(made(1), false, unknown_));
  // The claimed key now passes the check against the list, but the signature was made by unknown_
  // and doesn't fit it. Naming an accepted key is not enough.
  env.pubkeyHex = hex(newKey_);
  EXPECT_EQ(verifySignature(env, both).error().message(), "signature invalid");
}

TEST_F(KeyRotation, ConfigReadsBothSettings) {
  auto c = config::parse("[[servers]]\nid = \"r\"\n[security]\nmanifest_pubkey_hex = \"" + hex(oldKey_) +
                         "\"\nmanifest_pubkeys_hex = [\"" + hex(newKey_) + "\", \"" + hex(oldKey_) + "\"]\n");
  ASSERT_TRUE(c) << c.error().message();
  // The single setting comes first, then the list in its order. The old key stands in both and is
  // returned once, so [old] and [new, old] give [old, new].
  EXPECT_EQ(c->security.manifestKeys(), (std::vector<std::string>{hex(oldKey_), hex(newKey_)}));

  // The list works without the single setting, and no empty entry stands in for the missing key.
  auto listOnly = config::parse("[[servers]]\nid = \"r\"\n[security]\nmanifest_pubkeys_hex = [\"" + hex(newKey_) +
                                "\"]\n");
  ASSERT_TRUE(listOnly) << listOnly.error().message();
  EXPECT_EQ(listOnly->security.manifestKeys(), std::vector<std::string>{hex(newKey_)});

  struct Bad {
    const char* value;
    const char* want;
  };
  // A value that isn't an array is reported by the setting's name, a bad element with its index
  // counted from 0: in ["ab", 3] the 3 is [1].
  for (const Bad& b : {Bad{"\"abc\"", "security.manifest_pubkeys_hex must be an array of strings, not another type"},
                       Bad{"[\"ab\", 3]", "security.manifest_pubkeys_hex[1] must be a string, not an integer"}}) {
    auto bad = config::parse(std::string("[[servers]]\nid = \"r\"\n[security]\nmanifest_pubkeys_hex = ") + b.value);
    ASSERT_FALSE(bad) << b.value;
    EXPECT_NE(bad.error().message().find(b.want), std::string::npos) << bad.error().message();
  }
}

}  // namespace
}  // namespace taldrove::manifest
