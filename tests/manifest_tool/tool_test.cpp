#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/digest/hex.h"
#include "core/digest/sha256.h"
#include "core/manifest/fetch.h"
#include "core/manifest/freshness.h"
#include "core/manifest/manifest.h"
#include "core/manifest/signature.h"
#include "core/manifest/utc_time.h"
#include "folder_manifest.h"
#include "support/http_server.h"
#include "support/manifest_fixture.h"
#include "support/temp_dir.h"

namespace taldrove::tool {
namespace {

using testkit::readFile;
using testkit::TempDir;
using testkit::writeFile;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a command line through the shell; stderr goes through a file so a
// full pipe can never stall the tool.
Outcome sh(const std::string& cmdline, const TempDir& dir) {
  Outcome r;
  std::string errPath = dir / "stderr.txt";
  std::FILE* p = popen((cmdline + " 2>" + shellQuote(errPath)).c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = readFile(errPath);
  return r;
}

Outcome tool(const std::vector<std::string>& args, const TempDir& dir) {
  std::string cmd = shellQuote(std::string(TALDROVE_BIN_DIR) + "/taldrove-manifest");
  for (const auto& a : args) cmd += " " + shellQuote(a);
  return sh(cmd, dir);
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = {{"Data/patch-T.MPQ", std::string(200000, 'p')},
              {"Data/enUS/patch enUS é.MPQ", "locale patch"},
              {"Movies/intro.avi", "movie"},
              {"Interface/AddOns/Pack/a+b#c?.lua", "--"},
              {"empty.txt", ""}};
    for (const auto& [path, content] : files_) writeFile(dir_ / ("www/patches/" + path), content);
  }
  Outcome build(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"build",
                                     "--dir",
                                     dir_ / "www/patches",
                                     "--base-url",
                                     base_,
                                     "--server-id",
                                     "r1",
                                     "--client-version",
                                     "3.3.5a",
                                     "--realmlist",
                                     "logon.example",
                                     "--locale",
                                     "enUS",
                                     "--optional",
                                     "*.avi",
                                     "--optional=Interface/**"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tool(args, dir_);
  }

  TempDir dir_;
  std::string base_ = "https://cdn.example/patches/";
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(Tool, KeygenBuildSignAndTheLauncherAccepts) {
  Outcome key = tool({"keygen", dir_ / "key.pem"}, dir_);
  ASSERT_EQ(key.status, 0) << key.err;
  std::string pub = trim(key.out);
  ASSERT_EQ(pub.size(), 64u);
  EXPECT_EQ(pub.find_first_not_of("0123456789abcdef"), std::string::npos);

  Outcome built = build();
  ASSERT_EQ(built.status, 0) << built.err;
  auto m = manifest::parseManifest(built.out);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->serverId, "r1");
  EXPECT_EQ(m->realmlist, "logon.example");
  EXPECT_EQ(m->locale, "enUS");
  ASSERT_EQ(m->files.size(), files_.size());
  // Byte order of paths.
  EXPECT_EQ(m->files[0].path, "Data/enUS/patch enUS é.MPQ");
  EXPECT_EQ(m->files[0].url, "https://cdn.example/patches/Data/enUS/patch%20enUS%20%C3%A9.MPQ");
  EXPECT_EQ(m->files[2].path, "Interface/AddOns/Pack/a+b#c?.lua");
  EXPECT_EQ(m->files[2].url, "https://cdn.example/patches/Interface/AddOns/Pack/a%2Bb%23c%3F.lua");
  for (const auto& f : m->files) {
    auto it = std::find_if(files_.begin(), files_.end(), [&](const auto& p) { return p.first == f.path; });
    ASSERT_NE(it, files_.end()) << f.path;
    EXPECT_EQ(f.sha256, digest::sha256Hex(it->second).value()) << f.path;
    EXPECT_EQ(f.size, static_cast<int64_t>(it->second.size())) << f.path;
    bool optional = f.path.ends_with(".avi") || f.path.starts_with("Interface/");
    EXPECT_EQ(f.required, !optional) << f.path;
  }

  writeFile(dir_ / "manifest.json", built.out);
  Outcome signedRun = tool({"sign", "--key", dir_ / "key.pem", dir_ / "manifest.json"}, dir_);
  ASSERT_EQ(signedRun.status, 0) << signedRun.err;
  const std::string envelope = signedRun.out;

  // The launcher's own fetch and check accept it.
  testkit::HttpServer srv;
  srv.server().Get("/manifest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(envelope, "application/json");
  });
  srv.start();
  auto client = *net::Client::create();
  auto fetched = manifest::fetchWithEtag(Context(), *client, srv.url("/manifest.json"), pub, "", "");
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(fetched->contentHash, *manifest::contentHash(*m));
  client.reset();

  writeFile(dir_ / "signed.json", envelope);
  Outcome ok = tool({"verify", "--pubkey", pub, dir_ / "signed.json"}, dir_);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out.rfind("ok: server \"r1\", 5 files, content hash " + fetched->contentHash, 0), 0u) << ok.out;

  // A byte changed anywhere is refused by the launcher's reading and check,
  // unless the change leaves the signed content as it was: renaming the key
  // of a member that holds its empty value ("required": false, "size": 0)
  // reads the same, as a missing member does.
  const std::string form = *manifest::canonicalForm(*m);
  int refusedCount = 0;
  for (size_t i = 0; i < envelope.size(); ++i) {
    std::string bad = envelope;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    auto env = manifest::parseSigned(bad);
    if (!env || !manifest::verifySignature(*env, pub)) {
      ++refusedCount;
      continue;
    }
    EXPECT_EQ(*manifest::canonicalForm(env->manifest), form) << "byte " << i << " accepted with other content";
  }
  EXPECT_GT(refusedCount, static_cast<int>(envelope.size()) * 9 / 10);
  std::string flipped = envelope;
  flipped[flipped.find("logon.example")] ^= 0x01;
  writeFile(dir_ / "flipped.json", flipped);
  Outcome refused = tool({"verify", "--pubkey", pub, dir_ / "flipped.json"}, dir_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(trim(refused.err), "taldrove-manifest verify: verify manifest: signature invalid");
}

// The key never exists under its name with other permission bits or half
// written: it is created private beside its name, then renamed to it.
TEST_F(Tool, KeygenCreatesTheKeyPrivateFromTheStart) {
  std::filesystem::create_directories(dir_ / "keys");
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (dir_ / "keys").c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB), 0);
  Outcome made = sh("umask 000; " + shellQuote(std::string(TALDROVE_BIN_DIR) + "/taldrove-manifest") + " keygen " +
                        shellQuote(dir_ / "keys/key.pem"),
                    dir_);
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<std::pair<uint32_t, std::string>> seen;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      seen.emplace_back(e->mask, e->len ? std::string(e->name) : std::string());
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(watch);
  int createdInPlace = 0, renamedIn = 0, changedAfter = 0;
  for (const auto& [mask, name] : seen) {
    if (name != "key.pem") continue;
    if (mask & IN_CREATE) ++createdInPlace;
    if (mask & IN_MOVED_TO) ++renamedIn;
    if (mask & IN_ATTRIB) ++changedAfter;
  }
  EXPECT_EQ(createdInPlace, 0);
  EXPECT_EQ(renamedIn, 1);
  EXPECT_EQ(changedAfter, 0);
  struct stat st = {};
  ASSERT_EQ(stat((dir_ / "keys/key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "keys"), std::filesystem::directory_iterator()),
            1);
}

TEST_F(Tool, KeygenKeepsItsKeyPrivateAndNeverOverwrites) {
  std::string path = dir_ / "key.pem";
  Outcome first = tool({"keygen", path}, dir_);
  ASSERT_EQ(first.status, 0) << first.err;
  struct stat st = {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string pem = readFile(path);
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

  Outcome second = tool({"keygen", path}, dir_);
  EXPECT_NE(second.status, 0);
  EXPECT_NE(second.err.find("already exists"), std::string::npos) << second.err;
  EXPECT_EQ(readFile(path), pem);

  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
  // openssl reads the key, and its public key is the one printed.
  Outcome der = sh("/usr/bin/openssl pkey -in " + shellQuote(path) + " -pubout -outform DER", dir_);
  ASSERT_EQ(der.status, 0) << der.err;
  ASSERT_GE(der.out.size(), 32u);
  EXPECT_EQ(digest::hexEncode(der.out.substr(der.out.size() - 32)), trim(first.out));
}

TEST_F(Tool, SignsWithAnOpensslKey) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
  std::string key = dir_ / "openssl.pem";
  ASSERT_EQ(sh("/usr/bin/openssl genpkey -algorithm ed25519 -out " + shellQuote(key), dir_).status, 0);
  Outcome built = build();
  ASSERT_EQ(built.status, 0);
  writeFile(dir_ / "m.json", built.out);
  Outcome s = tool({"sign", "--key", key, dir_ / "m.json"}, dir_);
  ASSERT_EQ(s.status, 0) << s.err;
  auto env = manifest::parseSigned(s.out);
  ASSERT_TRUE(env);
  Outcome der = sh("/usr/bin/openssl pkey -in " + shellQuote(key) + " -pubout -outform DER", dir_);
  EXPECT_EQ(env->pubkeyHex, digest::hexEncode(der.out.substr(der.out.size() - 32)));
  EXPECT_TRUE(manifest::verifySignature(*env, env->pubkeyHex));
}

TEST_F(Tool, ClearErrorsForBadInput) {
  ASSERT_EQ(tool({"keygen", dir_ / "key.pem"}, dir_).status, 0);
  writeFile(dir_ / "m.json", build().out);
  writeFile(dir_ / "broken.json", "{\"realmlist\": ");
  writeFile(dir_ / "notkey.pem", "hello");
  writeFile(dir_ / "badfile.json", R"({"realmlist":"x","files":[{"path":"../evil","url":"https://x/e","sha256":")" +
                                       std::string(64, 'a') + R"("}]})");
  writeFile(dir_ / "upper.json", R"({"realmlist":"x","files":[{"path":"a","url":"https://x/a","sha256":")" +
                                     std::string(64, 'A') + R"("}]})");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errHas;
  };
  const std::vector<Case> cases = {
      {{}, 2, "usage:"},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
      {{"keygen"}, 2, "keygen takes one PRIVATE_KEY_FILE"},
      {{"keygen", dir_ / "no/such/dir/k.pem"}, 1, "No such file or directory"},
      {{"build", "--dir", dir_ / "www/patches"}, 1, "--base-url is required"},
      {{"build", "--dir", dir_ / "nothing", "--base-url", "https://x", "--server-id", "r", "--client-version", "v",
        "--realmlist", "h"},
       1,
       "not a folder"},
      {{"build", "--dir", dir_ / "www", "--base-url", "ftp://x", "--server-id", "r", "--client-version", "v",
        "--realmlist", "h"},
       1,
       "--base-url: unsupported protocol scheme"},
      {{"build", "--bogus", "1"}, 2, "unknown option --bogus"},
      {{"sign", "--key", dir_ / "key.pem", dir_ / "missing.json"}, 1, "read " + dir_ / "missing.json"},
      {{"sign", "--key", dir_ / "key.pem", dir_ / "broken.json"}, 1, "read manifest " + dir_ / "broken.json"},
      {{"sign", "--key", dir_ / "notkey.pem", dir_ / "m.json"}, 1, "read private key"},
      {{"sign", "--key", dir_ / "missing.pem", dir_ / "m.json"}, 1, "read " + dir_ / "missing.pem"},
      {{"sign", dir_ / "m.json"}, 1, "--key is required"},
      {{"sign", "--key", dir_ / "key.pem", dir_ / "badfile.json"}, 1, "\"..\" path element"},
      {{"sign", "--key", dir_ / "key.pem", dir_ / "upper.json"}, 1, "64 lowercase hexadecimal"},
      {{"verify", "--pubkey", "00", dir_ / "missing.json"}, 1, "read " + dir_ / "missing.json"},
      {{"verify", "--pubkey", "00", dir_ / "broken.json"}, 1, "parse manifest: "},
      // A bare manifest published by mistake is named as such.
      {{"verify", "--pubkey", "abc", dir_ / "m.json"}, 1, "verify manifest: not a signed manifest envelope"},
  };
  for (const auto& c : cases) {
    Outcome r = tool(c.args, dir_);
    std::string label = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << label << ": " << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << label << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << label;
  }
}

// Versions and expiry: numbered from the previous release, dated from now,
// signed, and read back by verify as the launcher reads them.
TEST_F(Tool, VersionAndExpiryFields) {
  Outcome key = tool({"keygen", dir_ / "key.pem"}, dir_);
  ASSERT_EQ(key.status, 0) << key.err;
  const std::string pub = trim(key.out);
  auto signBuilt = [&](const Outcome& built, const std::string& name) {
    writeFile(dir_ / (name + ".json"), built.out);
    Outcome s = tool({"sign", "--key", dir_ / "key.pem", dir_ / (name + ".json")}, dir_);
    writeFile(dir_ / (name + ".signed.json"), s.out);
    return s;
  };

  // The first release has no previous one to follow: version 1.
  writeFile(dir_ / "unversioned.json", build().out);
  Outcome first = build({"--version", "auto", "--previous", dir_ / "unversioned.json"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(manifest::parseManifest(first.out)->version, 1);

  // --version N, then auto from the signed envelope that was published.
  const int64_t before = manifest::nowSeconds();
  Outcome v41 = build({"--version", "41", "--expires", "30d"});
  ASSERT_EQ(v41.status, 0) << v41.err;
  ASSERT_EQ(signBuilt(v41, "v41").status, 0);
  Outcome v42 = build({"--version=auto", "--previous", dir_ / "v41.signed.json", "--expires", "2100-01-01T00:00:00Z"});
  ASSERT_EQ(v42.status, 0) << v42.err;
  auto m41 = *manifest::parseManifest(v41.out);
  auto m42 = *manifest::parseManifest(v42.out);
  EXPECT_EQ(m41.version, 41);
  EXPECT_EQ(m42.version, 42);
  EXPECT_EQ(m42.expires, "2100-01-01T00:00:00Z");
  const int64_t expires = manifest::parseUtcTime(m41.expires).value();
  EXPECT_GE(expires, before + int64_t{30} * 86400);
  EXPECT_LE(expires, before + int64_t{30} * 86400 + 60);
  ASSERT_EQ(signBuilt(v42, "v42").status, 0);

  Outcome ok = tool({"verify", "--pubkey", pub, dir_ / "v42.signed.json"}, dir_);
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find(", version 42, expires 2100-01-01T00:00:00Z (in "), std::string::npos) << ok.out;
  // Whole days left as the tool counts them: 30 when it runs in the second
  // the manifest was made, else 29.
  const int64_t verifyFrom = manifest::nowSeconds();
  Outcome plain = tool({"verify", "--pubkey", pub, dir_ / "v41.signed.json"}, dir_);
  const int64_t verifyTo = manifest::nowSeconds();
  bool daysShown = false;
  for (int64_t at = verifyFrom; at <= verifyTo; ++at) {
    const std::string days = " (in " + std::to_string((expires - at) / 86400) + " days)";
    daysShown = daysShown || plain.out.find(", version 41, expires " + m41.expires + days) != std::string::npos;
  }
  EXPECT_TRUE(daysShown) << plain.out;

  // Signed by either of two keys while a realm moves to a new one.
  Outcome other = tool({"keygen", dir_ / "other.pem"}, dir_);
  Outcome both = tool({"verify", "--pubkey", trim(other.out), "--pubkey", pub, dir_ / "v42.signed.json"}, dir_);
  EXPECT_EQ(both.status, 0) << both.err;
  Outcome wrong = tool({"verify", "--pubkey", trim(other.out), dir_ / "v42.signed.json"}, dir_);
  EXPECT_NE(wrong.err.find("verify manifest: pubkey mismatch: "), std::string::npos) << wrong.err;

  // What launchers would refuse is refused here first.
  auto expired = manifest::testing::fixtureManifest();
  expired.version = 3;
  expired.expires = "2001-01-01T00:00:00Z";
  writeFile(dir_ / "expired.signed.json", manifest::testing::signedDocument(expired));
  writeFile(dir_ / "expired.json", json::encode(expired));
  struct Case {
    std::vector<std::string> args;
    std::string errHas;
  };
  const std::vector<Case> cases = {
      {{"verify", "--pubkey", manifest::testing::fixturePubHex(), dir_ / "expired.signed.json"},
       "the realm's manifest expired on 2001-01-01T00:00:00Z: the realm must publish a fresh one"},
      {{"sign", "--key", dir_ / "key.pem", dir_ / "expired.json"},
       "the manifest expired on 2001-01-01T00:00:00Z; build it again with a later --expires"},
  };
  for (const auto& c : cases) {
    Outcome r = tool(c.args, dir_);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
  }
  const std::vector<std::pair<std::vector<std::string>, std::string>> badBuilds = {
      {{"--version", "0"}, "--version \"0\": not a whole number of at least 1"},
      {{"--version", "7x"}, "--version \"7x\": not a whole number"},
      {{"--version", "auto"}, "--version auto needs --previous FILE"},
      {{"--version", "3", "--previous", dir_ / "v41.json"}, "--previous is only used with --version auto"},
      {{"--version", "auto", "--previous", dir_ / "missing.json"}, "read " + dir_ / "missing.json"},
      {{"--expires", "2001-01-01T00:00:00Z"}, "--expires \"2001-01-01T00:00:00Z\" is already past"},
      {{"--expires", "30"}, "--expires \"30\": give a duration from now"},
      {{"--expires", "0d"}, "--expires \"0d\": give a duration from now"},
      {{"--expires", "2026-01-31T00:00:00+02:00"}, "give a duration from now"},
  };
  for (const auto& [extra, err] : badBuilds) {
    Outcome r = build(extra);
    EXPECT_EQ(r.status, 1) << extra[0] << " " << extra[1];
    EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// Bytes that do not compress, as a patch archive's mostly compressed content.
std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// What an operator's folder holds besides the patches: version control,
// desktop files, editors' backups, and links.
TEST_F(Tool, BuildLeavesOutHiddenAndBackupFilesAndRefusesLinksOut) {
  const std::string patches = dir_ / "www/patches";
  for (const char* junk : {".git/config", ".git/objects/ab/cdef", ".DS_Store", "Data/patch-5.MPQ~",
                           "Data/.#patch-5.MPQ", ".hidden/inside.MPQ"})
    writeFile(patches + "/" + junk, "junk");
  std::filesystem::create_symlink("intro.avi", patches + "/Movies/intro-link.avi");
  auto paths = [](const Outcome& o) {
    std::vector<std::string> out;
    auto m = manifest::parseManifest(o.out);
    if (m)
      for (const auto& f : m->files) out.push_back(f.path);
    return out;
  };
  Outcome plain = build();
  ASSERT_EQ(plain.status, 0) << plain.err;
  auto listed = paths(plain);
  EXPECT_EQ(listed.size(), files_.size() + 1) << plain.out;  // the patches and the link inside the folder
  for (const auto& p : listed)
    EXPECT_TRUE(p.find("/.") == std::string::npos && !p.starts_with('.') && !p.ends_with('~')) << p;

  Outcome all = build({"--include-hidden"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(paths(all).size(), files_.size() + 1 + 6);

  std::filesystem::create_symlink("/etc/passwd", patches + "/Data/passwd");
  Outcome out = build();
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.err.find(R"(the link "Data/passwd" leads out of --dir (to "/etc/passwd"))"), std::string::npos)
      << out.err;
  EXPECT_TRUE(out.out.empty());
  std::filesystem::remove(patches + "/Data/passwd");
  std::filesystem::create_directory_symlink("/etc", patches + "/etc");
  EXPECT_NE(build().err.find(R"(the link "etc" leads out of --dir)"), std::string::npos);
}

// publish: the files of each release in a folder of their own, the manifest
// replaced last and only by one launchers would accept after the served one.
TEST_F(Tool, PublishInTheSafeOrder) {
  ASSERT_EQ(tool({"keygen", dir_ / "key.pem"}, dir_).status, 0);
  const std::string pub = trim(tool({"keygen", dir_ / "unused.pem"}, dir_).out);  // not the signing key
  const std::string web = dir_ / "web", manifestPath = web + "/manifest.json";
  const std::string big = noise(300000, 7);
  writeFile(dir_ / "www/patches/Data/big.MPQ", big);
  writeFile(dir_ / "www/patches/Data/big.MPQ~", "backup");
  auto publish = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"publish",
                                     "--dir",
                                     dir_ / "www/patches",
                                     "--key",
                                     dir_ / "key.pem",
                                     "--out",
                                     web,
                                     "--base-url",
                                     "https://cdn.example/r1/",
                                     "--server-id",
                                     "r1",
                                     "--client-version",
                                     "3.3.5a",
                                     "--realmlist",
                                     "logon.example",
                                     "--min-size",
                                     "100000"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tool(args, dir_);
  };
  auto served = [&] { return *manifest::parseSigned(readFile(manifestPath)); };

  Outcome first = publish({"--version", "auto", "--expires", "30d"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.rfind("published \"" + manifestPath + "\": 6 files in releases/v1, 2 zchunk files, ", 0), 0u)
      << first.out;
  auto v1 = served();
  EXPECT_EQ(v1.manifest.version, 1);
  EXPECT_FALSE(v1.manifest.expires.empty());
  EXPECT_EQ(readFile(web + "/releases/v1/Data/big.MPQ"), big);
  EXPECT_TRUE(std::filesystem::exists(web + "/releases/v1/Data/big.MPQ.zck"));
  EXPECT_FALSE(std::filesystem::exists(web + "/releases/v1/Data/big.MPQ~"));
  for (const auto& f : v1.manifest.files) EXPECT_EQ(f.url.rfind("https://cdn.example/r1/releases/v1/", 0), 0u) << f.url;
  // Signed with the key given, which the launcher's check accepts.
  const std::string keyHex = v1.pubkeyHex;
  EXPECT_TRUE(manifest::verifySignature(v1, keyHex));
  EXPECT_NE(keyHex, pub);

  // The next release follows the served manifest; the first stays as it was.
  writeFile(dir_ / "www/patches/Data/big.MPQ", big + "more");
  Outcome second = publish({"--version", "auto"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(served().manifest.version, 2);
  EXPECT_EQ(readFile(web + "/releases/v1/Data/big.MPQ"), big);
  EXPECT_EQ(readFile(web + "/releases/v2/Data/big.MPQ"), big + "more");
  const std::string live = readFile(manifestPath);

  // Refused, each with the served manifest and release left as they were:
  // a lower version; the same version with other content (found only after
  // the files were copied and chunked); a file of a published release changed.
  writeFile(dir_ / "www/patches/Data/big.MPQ", big + "again");
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--version", "1"}, "the manifest now served has version 2: give this one a higher --version"},
      {{"--version", "2", "--release", "v2-fix"},
       "launchers holding the manifest now served would refuse this one: manifest version 2 has other content"},
      {{"--version", "3", "--release", "v2"}, "releases/v2/Data/big.MPQ\" exists with other content"},
      {{"--version", "3", "--release", "../up"}, "--release \"../up\": use letters, digits"},
  };
  for (const auto& [extra, err] : refused) {
    Outcome r = publish(extra);
    EXPECT_EQ(r.status, 1) << extra[1];
    EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
    EXPECT_EQ(readFile(manifestPath), live);
    EXPECT_EQ(readFile(web + "/releases/v2/Data/big.MPQ"), big + "more");
  }
  EXPECT_FALSE(std::filesystem::exists(web + "/up"));
}

TEST_F(Tool, ChunkWritesZchunkFilesThatBuildNeverLists) {
  std::string patches = dir_ / "www/patches";
  std::string big = noise(3 << 20, 1);
  std::string text;
  while (text.size() < (2u << 20))
    text += "spell_id,school,rank,cost,cast_time,cooldown\n" + std::to_string(text.size());
  writeFile(patches + "/Data/patch-4.MPQ", big);
  writeFile(patches + "/Data/tables.txt", text);
  Outcome r = tool({"chunk", "--dir", patches, "--min-size", "1048576"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Data/patch-4.MPQ.zck: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 files chunked"), std::string::npos) << r.out;
  // Compression by measurement: noise stays plain, text is compressed.
  EXPECT_NE(r.out.find("Data/patch-4.MPQ.zck: "), std::string::npos);
  auto line = [&](const std::string& name) {
    auto at = r.out.find(name + ".zck: ");
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  EXPECT_NE(line("Data/patch-4.MPQ").find(", none, "), std::string::npos) << r.out;
  EXPECT_NE(line("Data/tables.txt").find(", zstd, "), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(patches + "/Data/patch-T.MPQ.zck"));  // under the minimum

  // Debian's own zchunk tools read the files back to the same bytes, and the
  // header holds the uncompressed chunk digests a plain file is matched by.
  for (const auto& [name, body] : {std::pair{std::string("Data/patch-4.MPQ"), big}, {"Data/tables.txt", text}}) {
    Outcome back = sh("unzck -c " + shellQuote(patches + "/" + name + ".zck"), dir_);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == body) << name;
    Outcome head = sh("zck_read_header -c " + shellQuote(patches + "/" + name + ".zck"), dir_);
    ASSERT_EQ(head.status, 0) << head.err;
    EXPECT_NE(head.out.find("SHA-256"), std::string::npos) << head.out;
  }
  Outcome head = sh("zck_read_header -c " + shellQuote(patches + "/Data/patch-4.MPQ.zck"), dir_);
  EXPECT_GT(std::count(head.out.begin(), head.out.end(), '\n'), 20) << "content-defined chunks, not one per file";

  // build lists the patch files only; chunking again never chunks a .zck.
  Outcome b = build();
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out.find(".zck"), std::string::npos);
  EXPECT_NE(b.out.find("Data/patch-4.MPQ"), std::string::npos);
  r = tool({"chunk", "--dir", patches, "--min-size", "1048576"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("2 files chunked"), std::string::npos) << r.out;

  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"chunk", "--dir", patches, "--min-size", "4M"}, "--min-size \"4M\": not a byte count"},
           {{"chunk", "--dir", patches, "--min-size", "-1"}, "not a byte count"},
           {{"chunk"}, "--dir is required"},
           {{"chunk", "--dir", dir_ / "nothing"}, "not a folder"}}) {
    Outcome bad = tool(args, dir_);
    EXPECT_EQ(bad.status, 1) << bad.err;
    EXPECT_NE(bad.err.find(err), std::string::npos) << bad.err;
  }
}

TEST(ToolFolder, GlobsAndAddresses) {
  struct G {
    const char* pattern;
    const char* path;
    bool want;
  };
  const G globs[] = {
      {"*.avi", "Movies/intro.avi", true},
      {"*.avi", "intro.avi", true},
      {"*.avi", "Movies/intro.avi.bak", false},
      {"Movies/*", "Movies/intro.avi", true},
      {"Movies/*", "Movies/sub/intro.avi", false},
      {"Movies/**", "Movies/sub/intro.avi", true},
      {"**/*.lua", "a.lua", true},
      {"**/*.lua", "x/y/a.lua", true},
      {"Data/**/patch-?.MPQ", "Data/patch-A.MPQ", true},
      {"Data/**/patch-?.MPQ", "Data/enUS/patch-A.MPQ", true},
      {"Data/patch-[A-C].MPQ", "Data/patch-B.MPQ", true},
      {"Data/patch-[!A-C].MPQ", "Data/patch-B.MPQ", false},
      {"Data/*", "data/x", false},
      {"a\\*b", "a*b", true},
      {"a\\*b", "axb", false},
      {"*", "dir/file", true},
      {"dir/*", "dir/file", true},
      {"[", "[", true},
  };
  for (const auto& g : globs) EXPECT_EQ(globMatch(g.pattern, g.path), g.want) << g.pattern << " ~ " << g.path;

  EXPECT_EQ(fileUrl("https://h/p", "a b/c"), "https://h/p/a%20b/c");
  EXPECT_EQ(fileUrl("https://h/p//", "Ünï~-._"), "https://h/p/%C3%9Cn%C3%AF~-._");
  EXPECT_EQ(fileUrl("https://h", "%41&=;"), "https://h/%2541%26%3D%3B");
}

}  // namespace
}  // namespace taldrove::tool
