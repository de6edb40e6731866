#include <gtest/gtest.h>

#include "core/digest/hex.h"
#include "core/manifest/ed25519.h"
#include "core/manifest/signature.h"

namespace taldrove::manifest {
namespace {

std::string unhex(std::string_view h) { return digest::hexDecode(h).value(); }

TEST(Ed25519, Rfc8032Vectors) {
  struct Vector {
    const char* secret;
    const char* pub;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
       "eb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28"
       "dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    auto key = SigningKey::fromSeed(unhex(v.secret));
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(digest::hexEncode(key->publicKey()), v.pub);
    EXPECT_EQ(digest::hexEncode(*key->sign(unhex(v.message))), v.signature);
    EXPECT_TRUE(ed25519Verify(unhex(v.pub), unhex(v.signature), unhex(v.message)));
    std::string bad = unhex(v.signature);
    bad[10] ^= 0x01;
    EXPECT_FALSE(ed25519Verify(unhex(v.pub), bad, unhex(v.message)));
    EXPECT_FALSE(ed25519Verify(unhex(v.pub), unhex(v.signature), unhex(v.message) + "x"));
  }
}

TEST(Ed25519, PemRoundTrip) {
  auto key = SigningKey::generate();
  ASSERT_TRUE(key);
  auto pem = key->toPem();
  ASSERT_TRUE(pem);
  EXPECT_NE(pem->find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  auto back = SigningKey::fromPem(*pem);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->publicKey(), key->publicKey());
  EXPECT_FALSE(SigningKey::fromPem("not a key"));
}

class VerifySignature : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = *SigningKey::fromSeed(std::string(32, '\x07'));
    pubHex_ = digest::hexEncode(key_.publicKey());
    env_.manifest = *parseManifest(
        R"({"schema_version":1,"server_id":"r1","realmlist":"logon.example","min_launcher_version":"1.0",)"
        R"("files":[{"path":"a","url":"https://x/a","size":3,"sha256":"00","required":true,"label":"A"}]})");
    resign();
  }
  void resign() {
    env_.signatureHex = digest::hexEncode(*key_.sign(*canonicalForm(env_.manifest)));
    env_.pubkeyHex = pubHex_;
  }
  std::string check(const Signed& s, const std::string& configured) {
    auto r = verifySignature(s, configured);
    return r ? "ok" : r.error().message();
  }

  SigningKey key_ = *SigningKey::generate();
  std::string pubHex_;
  Signed env_;
};

TEST_F(VerifySignature, Cases) {
  EXPECT_EQ(check(env_, pubHex_), "ok");

  std::string upper = pubHex_;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Signed s = env_;
  s.pubkeyHex = upper;
  EXPECT_EQ(check(s, pubHex_), "pubkey mismatch: manifest=" + upper + " expected=" + pubHex_);
  // The same key in upper case on both sides is valid hex of the right key.
  EXPECT_EQ(check(s, upper), "ok");

  s = env_;
  s.pubkeyHex = pubHex_.substr(0, 62);
  EXPECT_EQ(check(s, pubHex_.substr(0, 62)), "invalid pubkey hex");
  s.pubkeyHex = "zz" + pubHex_.substr(2);
  EXPECT_EQ(check(s, s.pubkeyHex), "invalid pubkey hex");

  s = env_;
  s.signatureHex = env_.signatureHex.substr(0, 127);
  EXPECT_EQ(check(s, pubHex_), "invalid signature hex");
  s.signatureHex = "";
  EXPECT_EQ(check(s, pubHex_), "invalid signature hex");

  s = env_;
  s.signatureHex = digest::hexEncode(*key_.sign("other content"));
  EXPECT_EQ(check(s, pubHex_), "signature invalid");

  // A signature by another key carried with that key's text fails at step 1.
  auto other = *SigningKey::generate();
  s = env_;
  s.pubkeyHex = digest::hexEncode(other.publicKey());
  s.signatureHex = digest::hexEncode(*other.sign(*canonicalForm(env_.manifest)));
  EXPECT_EQ(check(s, pubHex_).rfind("pubkey mismatch: ", 0), 0u);
}

TEST_F(VerifySignature, EveryNamedMemberIsSigned) {
  std::vector<std::pair<const char*, std::function<void(Manifest&)>>> changes = {
      {"schema_version", [](Manifest& m) { m.schemaVersion = 2; }},
      {"server_id", [](Manifest& m) { m.serverId = "r2"; }},
      {"client_version", [](Manifest& m) { m.clientVersion = "x"; }},
      {"realmlist", [](Manifest& m) { m.realmlist = "evil.example"; }},
      {"locale", [](Manifest& m) { m.locale = "deDE"; }},
      {"min_launcher_version", [](Manifest& m) { m.minLauncherVersion = "1.1"; }},
      {"files absent", [](Manifest& m) { m.files.clear(), m.filesAbsent = true; }},
      {"path", [](Manifest& m) { m.files[0].path = "b"; }},
      {"url", [](Manifest& m) { m.files[0].url = "https://evil/a"; }},
      {"size", [](Manifest& m) { m.files[0].size = 4; }},
      {"sha256", [](Manifest& m) { m.files[0].sha256 = "01"; }},
      {"required", [](Manifest& m) { m.files[0].required = false; }},
      {"label", [](Manifest& m) { m.files[0].label = "B"; }},
  };
  for (auto& [name, change] : changes) {
    Signed s = env_;
    change(s.manifest);
    EXPECT_EQ(check(s, pubHex_), "signature invalid") << name;
  }
}

TEST_F(VerifySignature, UnknownMembersAreNotSigned) {
  std::string doc = R"({"manifest":)" + *canonicalForm(env_.manifest) + R"(,"signature":")" + env_.signatureHex +
                    R"(","pubkey":")" + pubHex_ + R"("})";
  doc.insert(doc.find(R"("realmlist")"), R"("news":"hello",)");
  doc.insert(doc.find(R"("path")"), R"("mirror":["x"],)");
  auto s = parseSigned(doc);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(check(*s, pubHex_), "ok");
}

}  // namespace
}  // namespace taldrove::manifest
