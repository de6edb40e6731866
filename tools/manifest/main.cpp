// taldrove-manifest: the realm operator's tool. It makes the Ed25519 key
// pair, builds a manifest from the folder of patch files, signs it into the
// envelope the launcher fetches, and checks an envelope the way the launcher
// does. It shares the launcher's own reading, canonical form and check.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chunk_files.h"
#include "core/digest/file_digest.h"
#include "core/digest/hex.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/manifest/ed25519.h"
#include "core/manifest/fetch.h"
#include "core/manifest/freshness.h"
#include "core/manifest/manifest.h"
#include "core/manifest/signature.h"
#include "core/manifest/state_store.h"
#include "core/manifest/utc_time.h"
#include "core/net/url.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/text/number.h"
#include "folder_manifest.h"

using namespace taldrove;

namespace {

// main prints this whole text for help and after a UsageError. 4194304 is kDefaultChunkMinSize
// written out, and the option names repeat those in kCommands, so a change there has to be made
// here too.
constexpr const char* kUsage = R"(usage:
  taldrove-manifest keygen PRIVATE_KEY_FILE
      Writes a new Ed25519 private key (PEM, PKCS #8, mode 0600; an existing
      file is never overwritten) and prints the public key as 64 hex characters
      for the launcher's manifest_pubkey_hex.
  taldrove-manifest build --dir DIR --base-url URL --server-id ID
                          --client-version V --realmlist HOST [--locale L]
                          [--min-launcher-version V] [--optional GLOB]...
                          [--version N | --version auto --previous FILE]
                          [--expires DURATION|TIME]
      Prints a manifest of every file below DIR but hidden files and folders
      (".git", ".DS_Store") and editors' backups ("*~", ".#*"), unless
      --include-hidden is given; a link leading out of DIR is an error. Files
      matching an --optional
      glob are not required ("*" within a folder name, "**" across folders; a
      glob without "/" matches the file name in any folder).
      --version numbers the manifest: launchers that have accepted a version
      refuse any lower one, and the same version with other content, so give
      every release a higher number ("auto": one more than the version of the
      manifest or signed envelope in FILE, 1 when it has none).
      --expires dates it: launchers refuse it once that time has passed (five
      minutes of clock difference allowed), so a server that keeps serving an
      old manifest is noticed. A duration from now ("30d", "12h", "90m",
      "2w") or an RFC 3339 UTC time ("2026-01-31T00:00:00Z"). Publish a fresh
      manifest before it expires.
  taldrove-manifest chunk --dir DIR [--min-size BYTES]
      Writes FILE.zck beside every file below DIR of at least BYTES (default
      4194304): content-defined chunks whose digests let a launcher holding an
      earlier version fetch only the changed ones. `build` never lists .zck
      files; run `chunk` again whenever the files change.
  taldrove-manifest publish --dir DIR --key PRIVATE_KEY_FILE --out FOLDER
                            --base-url URL (and build's options)
                            [--release NAME] [--manifest-name NAME]
                            [--min-size BYTES]
      Publishes DIR into FOLDER, the folder served at URL, in the order that
      is safe for players: the files are copied into FOLDER/releases/NAME
      (default "v" and the version; a file already there with other content
      is never overwritten), chunked, listed, signed and checked as a
      launcher holding the manifest now served would check it; only then is
      FOLDER/manifest.json replaced, in one rename. --version auto follows
      that manifest (version 1 when there is none).
  taldrove-manifest sign --key PRIVATE_KEY_FILE MANIFEST
      Prints the signed envelope of the manifest in MANIFEST ("-": standard input).
  taldrove-manifest verify --pubkey HEX [--pubkey HEX]... SIGNED
      Checks a signed envelope exactly as the launcher does (signed by one of
      the keys, not expired) and says why it fails; prints its version and
      expiry.
)";

// Thrown when a command is called in the wrong form; main catches it, prints the usage and exits
// with 2. Failures met while working travel as a Result instead and exit with 1.
struct UsageError {
  std::string message;
};

Result<std::string> readInput(const std::string& path) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) return failSys("read " + path, errno);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool bad = std::ferror(f);
  // Saved at once, since fclose may change errno. EIO stands in when the read failed without
  // setting it.
  int e = errno;
  if (f != stdin) std::fclose(f);
  if (bad) return failSys("read " + path, e ? e : EIO);
  return out;
}

// Flags ("--name value" or "--name=value", repeatable ones collected) and
// positional arguments of one command.
struct Args {
  // Values keep their command-line order. parseArgs creates an entry only together with its first
  // value, so a list is never empty, which the back() in one() depends on.
  std::map<std::string, std::vector<std::string>> flags;
  std::vector<std::string> positional;

  // The last value wins when an option is repeated. An absent option gives an empty string, the
  // same as "--name="; has() tells the two apart.
  std::string one(const std::string& name) const {
    auto it = flags.find(name);
    return it == flags.end() ? std::string() : it->second.back();
  }
  bool has(const std::string& name) const { return flags.contains(name); }
};

// Options that take no value.
const std::set<std::string> kSwitches = {"include-hidden"};

Result<Args> parseArgs(int argc, char** argv, const std::vector<std::string>& known) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // "-" and a bare "--" are too short and fall through to the positional arguments, which is how
    // "-" reaches readInput as standard input.
    if (arg.size() > 2 && arg.starts_with("--")) {
      std::string name = arg.substr(2), value;
      // Only the first "=" separates, so "--optional=a=b" gives the name optional and the value
      // a=b.
      auto eq = name.find('=');
      if (kSwitches.contains(name)) {
        value = "1";  // a switch takes no value
      } else if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      } else {
        if (i + 1 >= argc) return fail("--" + name + " needs a value");
        // The next argument is taken as the value whatever it looks like, even when it starts with
        // "--".
        value = argv[++i];
      }
      if (std::find(known.begin(), known.end(), name) == known.end()) return fail("unknown option --" + name);
      a.flags[name].push_back(value);
    } else {
      a.positional.push_back(arg);
    }
  }
  return a;
}

Result<void> requireFlags(const Args& a, std::initializer_list<const char*> names) {
  // Uses one(), so an option given with an empty value counts as missing.
  for (const char* n : names)
    if (a.one(n).empty()) return fail(std::string("--") + n + " is required");
  return {};
}

// What the launcher needs of each file, checked before anything is signed:
// a mistake found here costs the operator a rebuild, not the players a sync.
Result<void> checkManifest(const manifest::Manifest& m) {
  if (m.realmlist.empty()) return fail("the manifest has no realmlist");
  for (size_t i = 0; i < m.files.size(); ++i) {
    const auto& f = m.files[i];
    std::string which = "file " + std::to_string(i + 1) + " (" + quote(f.path) + ")";
    if (f.path.empty()) return fail(which + ": empty path");
    // On Windows a backslash separates folders and a colon can follow a drive letter, so either
    // could make the path mean another place there than here.
    if (f.path.front() == '/' || f.path.find('\\') != std::string::npos || f.path.find(':') != std::string::npos)
      return fail(which + ": the path must be relative and use \"/\"");
    // Takes one element per turn; without a further slash, substr(0, npos) yields the whole
    // remainder. "Data/../x" passes "Data" and stops at "..", while a name such as "..x" is
    // accepted because only whole elements are compared.
    for (std::string_view rest = f.path; !rest.empty();) {
      auto slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (part.empty() || part == "." || part == "..") return fail(which + R"(: empty, "." or ".." path element)");
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    if (auto u = net::checkUrl(f.url); !u) return failWrap(which + ": url", std::move(u).error());
    bool hex = f.sha256.size() == 64 && f.sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!hex) return fail(which + ": sha256 must be 64 lowercase hexadecimal characters");
  }
  return {};
}

// The manifest of a file holding either a published envelope or the bare
// manifest it signed.
Result<manifest::Manifest> readAnyManifest(const std::string& path) {
  std::string doc = TRY(readInput(path));
  auto parsed = json::parse(doc);
  if (!parsed) return failWrap("read previous manifest " + path, std::move(parsed).error());
  // An envelope has "manifest" and no "files" at its top level; a bare manifest lists its files
  // there. A document without the envelope's shape goes to parseManifest, which reports what is
  // wrong with it.
  bool envelope = parsed->isObject() && parsed->member("manifest") && !parsed->member("files");
  if (!envelope) {
    auto m = manifest::parseManifest(doc);
    if (!m) return failWrap("read previous manifest " + path, std::move(m).error());
    return m;
  }
  auto env = manifest::parseSigned(doc);
  if (!env) return failWrap("read previous manifest " + path, std::move(env).error());
  return std::move(env->manifest);
}

// --version: a number of at least 1, or "auto" with --previous.
Result<std::optional<int64_t>> versionOption(const Args& a) {
  // An empty optional inside a successful Result means that no version was asked for, which
  // callers must keep apart from a failure.
  if (!a.has("version")) {
    if (a.has("previous")) return fail("--previous is only used with --version auto");
    return std::optional<int64_t>();
  }
  const std::string& v = a.one("version");
  if (v == "auto") {
    if (!a.has("previous")) return fail("--version auto needs --previous FILE, the manifest it follows");
    auto m = TRY(readAnyManifest(a.one("previous")));
    // One more than the largest int64_t would overflow, so it is refused before the addition
    // below.
    if (m.version && *m.version == std::numeric_limits<int64_t>::max())
      return fail("the previous manifest has the highest version there is");
    // A previous version of 7 gives 8; a previous manifest without a version counts as 0 and gives
    // 1.
    return std::optional<int64_t>(m.version.value_or(0) + 1);
  }
  if (a.has("previous")) return fail("--previous is only used with --version auto");
  auto n = text::parseNumber<int64_t>(v);
  if (!n || *n < 1) return fail("--version " + quote(v) + R"(: not a whole number of at least 1, nor "auto")");
  return std::optional<int64_t>(*n);
}

// --expires: a duration from `now` or an RFC 3339 UTC time, as the UTC time
// the manifest carries. One already past is refused: launchers would too.
Result<std::string> expiresOption(const std::string& v, int64_t now) {
  int64_t at = 0;
  // A full time is tried first; only text that is not one is read as a number with a unit letter.
  // "90m" splits into 90 and 60 and gives now + 5400.
  if (auto t = manifest::parseUtcTime(v)) {
    at = *t;
  } else {
    static const std::map<char, int64_t> kUnits = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 604800}};
    auto unit = v.empty() ? kUnits.end() : kUnits.find(v.back());
    auto n = unit == kUnits.end() ? std::nullopt
                                  : text::parseNumber<int64_t>(std::string_view(v).substr(0, v.size() - 1));
    // Dividing the limit by the unit checks the range before multiplying, so the product below
    // cannot overflow. For days the limit is 36600, for weeks 5228.
    if (!n || *n < 1 || *n > (int64_t{100} * 366 * 86400) / unit->second)
      return fail("--expires " + quote(v) +
                  ": give a duration from now (30d, 12h, 90m, 2w; at most 100 years) or an RFC 3339 UTC time "
                  "such as 2026-01-31T00:00:00Z");
    at = now + *n * unit->second;
  }
  if (at <= now) return fail("--expires " + quote(v) + " is already past");
  // Both forms are written back through one formatter, so the manifest holds a time even when a
  // duration was given.
  return manifest::formatUtcTime(at);
}

Result<manifest::SigningKey> loadKey(const std::string& path) {
  std::string pem = TRY(readInput(path));
  auto key = manifest::SigningKey::fromPem(pem);
  if (!key) return failWrap(path, std::move(key).error());
  return key;
}

Result<void> keygen(const Args& a) {
  if (a.positional.size() != 1 || !a.flags.empty()) throw UsageError{"keygen takes one PRIVATE_KEY_FILE"};
  const std::string& path = a.positional[0];
  auto key = TRY(manifest::SigningKey::generate());
  std::string pem = TRY(key.toPem());
  // Private from its first moment: the key is written into a sibling created
  // with mode 0600, then given its name only where no file has it yet.
  auto out = platform::NewFile::create(path, 0600);
  if (!out) return failWrap("create " + path, std::move(out).error());
  if (auto w = out->file().write(pem); !w) return fail(std::move(w).error());
  // Replace::no leaves it to the commit itself to refuse an existing file, so one that appears
  // after create() is kept too.
  if (auto c = out->commit(platform::NewFile::Replace::no); !c) {
    if (c.error().errnum() == EEXIST) return fail(path + " already exists; it is never overwritten");
    return fail(std::move(c).error());
  }
  // Printed only once the private key has its file, so no public key is handed out whose other
  // half was lost.
  std::cout << digest::hexEncode(key.publicKey()) << "\n";
  return {};
}

// The manifest of the files below `dir`, published below `baseUrl`, with the
// build options of `a`.
Result<manifest::Manifest> manifestOf(const Args& a, const std::string& dir, const std::string& baseUrl) {
  if (auto u = net::checkUrl(baseUrl); !u) return failWrap("--base-url", std::move(u).error());
  tool::FolderOptions opt;
  opt.dir = dir;
  opt.baseUrl = baseUrl;
  opt.includeHidden = a.has("include-hidden");
  if (a.has("optional")) opt.optionalGlobs = a.flags.at("optional");
  manifest::Manifest m;
  m.schemaVersion = 1;
  m.serverId = a.one("server-id");
  m.clientVersion = a.one("client-version");
  m.realmlist = a.one("realmlist");
  m.locale = a.one("locale");
  m.minLauncherVersion = a.one("min-launcher-version");
  // The options are settled before scanFolder, so a mistyped --version or --expires fails without
  // waiting for every file to be hashed.
  m.version = TRY(versionOption(a));
  if (a.has("expires")) m.expires = TRY(expiresOption(a.one("expires"), manifest::nowSeconds()));
  m.files = TRY(tool::scanFolder(opt));
  return m;
}

// The output is a bare, unsigned manifest. It is not run through checkManifest here: sign does
// that when it reads the document back.
Result<void> build(const Args& a) {
  if (!a.positional.empty()) throw UsageError{"build takes no positional arguments"};
  TRY(requireFlags(a, {"dir", "base-url", "server-id", "client-version", "realmlist"}));
  auto m = TRY(manifestOf(a, a.one("dir"), a.one("base-url")));
  std::cout << json::encode(m, true) << "\n";
  return {};
}

// `option` is only for the message. 0 is allowed and makes chunkFolder take files of any size.
Result<int64_t> byteCount(const std::string& option, const std::string& v) {
  auto n = text::parseNumber<int64_t>(v);
  if (!n || *n < 0) return fail(option + " " + quote(v) + ": not a byte count");
  return *n;
}

Result<void> chunk(const Args& a) {
  if (!a.positional.empty()) throw UsageError{"chunk takes no positional arguments"};
  TRY(requireFlags(a, {"dir"}));
  // keepExisting stays false here, so .zck files from an earlier run are written anew, whereas
  // publish keeps them.
  tool::ChunkOptions opt;
  opt.dir = a.one("dir");
  if (a.has("min-size")) opt.minSize = TRY(byteCount("--min-size", a.one("min-size")));
  auto done = TRY(tool::chunkFolder(opt));
  for (const auto& c : done)
    std::cout << c.path << ".zck: " << c.chunks << " chunks, " << c.compression << ", " << c.zckSize << " bytes for "
              << c.size << "\n";
  std::cout << done.size() << " files chunked\n";
  return {};
}

// The signed envelope document of `m`, as it is published.
Result<std::string> envelopeOf(manifest::Manifest m, const manifest::SigningKey& key) {
  manifest::Signed env;
  env.manifest = std::move(m);
  // The signature covers the canonical form, not the printed JSON, so the indentation of the
  // document is not part of what is signed. `m` is taken by value because publish still needs its
  // own copy afterwards.
  std::string form = TRY(manifest::canonicalForm(env.manifest));
  env.signatureHex = digest::hexEncode(TRY(key.sign(form)));
  env.pubkeyHex = digest::hexEncode(key.publicKey());
  std::string out = json::encode(env, true);
  // verify cuts its input at this size, so a longer envelope would lose its end and could not be
  // parsed.
  if (out.size() > manifest::kMaxManifestBytes)
    return fail("the signed manifest has " + std::to_string(out.size()) + " bytes; the launcher reads at most " +
                std::to_string(manifest::kMaxManifestBytes));
  return out;
}

Result<void> sign(const Args& a) {
  if (a.positional.size() != 1) throw UsageError{"sign takes one MANIFEST file"};
  TRY(requireFlags(a, {"key"}));
  const std::string& path = a.positional[0];
  std::string doc = TRY(readInput(path));
  auto v = json::parse(doc);
  if (!v) return failWrap("read manifest " + path, std::move(v).error());
  if (!v->isObject()) return fail(path + " holds no manifest object");
  if (v->member("manifest") && !v->member("files")) return fail(path + " is a signed envelope; sign the bare manifest");
  auto m = manifest::Manifest::fromJson(*v);
  if (!m) return failWrap("read manifest " + path, std::move(m).error());
  if (auto c = checkManifest(*m); !c) return failWrap(path, std::move(c).error());
  // Launchers would refuse it at once.
  if (!m->expires.empty() && *manifest::parseUtcTime(m->expires) <= manifest::nowSeconds())
    return fail(path + ": the manifest expired on " + m->expires + "; build it again with a later --expires");

  auto key = TRY(loadKey(a.one("key")));
  std::cout << TRY(envelopeOf(std::move(*m), key)) << "\n";
  return {};
}

Result<void> verify(const Args& a) {
  if (a.positional.size() != 1) throw UsageError{"verify takes one SIGNED file"};
  TRY(requireFlags(a, {"pubkey"}));
  const std::vector<std::string>& keys = a.flags.at("pubkey");
  std::string doc = TRY(readInput(a.positional[0]));
  // The launcher reads no more than this; a longer document is cut there.
  if (doc.size() > manifest::kMaxManifestBytes) doc.resize(manifest::kMaxManifestBytes);
  auto env = manifest::parseSigned(doc);
  if (!env) return failWrap("parse manifest", std::move(env).error());
  // The signature comes before the content hash and the expiry, so those are reported only for a
  // document that one of the keys has signed.
  if (auto v = manifest::verifySignature(*env, keys); !v) return failWrap("verify manifest", std::move(v).error());
  const manifest::Manifest& m = env->manifest;
  std::string hash = TRY(manifest::contentHash(m));
  // A launcher that never saw this realm: only the expiry can refuse it.
  const int64_t now = manifest::nowSeconds();
  TRY(manifest::checkFreshness(manifest::ServerState{}, m, hash, now));
  std::cout << "ok: server " << quote(m.serverId) << ", " << m.files.size() << " files, content hash " << hash
            << (m.version ? ", version " + std::to_string(*m.version) : std::string(", no version"));
  if (m.expires.empty()) {
    std::cout << ", no expiry\n";
  } else {
    // Can be negative, since checkFreshness lets a manifest pass shortly after its time. The
    // divisions below round down: 90000 seconds print as 1 days, 5400 as 1 hours, and less than an
    // hour as 0 hours.
    int64_t left = *manifest::parseUtcTime(m.expires) - now;
    std::cout << ", expires " << m.expires << " ("
              << (left < 0        ? std::string("expired, within the launchers' allowance for clock differences")
                  : left >= 86400 ? "in " + std::to_string(left / 86400) + " days"
                                  : "in " + std::to_string(left / 3600) + " hours")
              << ")\n";
  }
  return {};
}

// A release folder's name: one path element, nothing hidden, safe in an address.
bool releaseNameOk(std::string_view n) {
  // Refusing a leading dot also rules out "." and "..", and the allowed set has no slash, so the
  // name cannot lead out of releases/. publish joins it to the base URL without encoding, so the
  // set must stay within characters that need none.
  return !n.empty() && n.front() != '.' && n.size() <= 100 &&
         n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
             std::string_view::npos;
}

// Copies the listed files of `from` into the release folder `to`. A file
// already there is kept when it holds the same bytes and is an error
// otherwise: a published manifest may name it, and players fetching it
// while it changed would fail their digest check.
Result<void> copyRelease(const std::string& from, const std::string& to, bool includeHidden) {
  // listFiles makes the same selection that build uses, so links leading out of `from` are refused
  // and its .zck files are not copied.
  for (const auto& rel : TRY(tool::listFiles(from, includeHidden))) {
    const std::string src = from + "/" + rel, dst = to + "/" + rel;
    std::error_code ec;
    if (std::filesystem::exists(dst, ec)) {
      // Equal content is skipped, so a publication that stopped halfway can be run again with the
      // same release name and goes on with the files still absent.
      auto a = TRY(digest::sha256File(src));
      auto b = TRY(digest::sha256File(dst));
      if (a.hex != b.hex)
        return fail(quote(dst) + " exists with other content; a published manifest may name it, so it is never " +
                    "overwritten: publish into a new --release");
      continue;
    }
    if (auto made = platform::mkdirAll(std::filesystem::path(dst).parent_path().string()); !made)
      return failWrap("create folder for " + quote(dst), std::move(made).error());
    if (auto c = platform::copyFile(src, dst); !c) return fail(std::move(c).error());
  }
  return {};
}

// The whole publication in the order that never shows players a manifest
// whose files are not all in place: files into a release folder of their
// own, their zchunk files, the manifest built from what was copied, signed,
// checked as a launcher checks it, and only then renamed over the manifest
// that is served.
Result<void> publish(const Args& given) {
  if (!given.positional.empty()) throw UsageError{"publish takes no positional arguments"};
  TRY(requireFlags(given, {"dir", "key", "out", "base-url", "server-id", "client-version", "realmlist"}));
  // A copy, because the version options are filled in below before versionOption reads them.
  Args a = given;
  const std::string out = a.one("out");
  const std::string manifestPath = out + "/" + (a.has("manifest-name") ? a.one("manifest-name") : "manifest.json");
  std::error_code ec;
  const bool hasPrevious = std::filesystem::exists(manifestPath, ec);
  // What launchers hold now: the manifest being replaced.
  std::optional<manifest::Manifest> previous;
  // A served manifest that cannot be read ends the command here, before any file is copied;
  // carrying on would skip the version comparisons below.
  if (hasPrevious) previous = TRY(readAnyManifest(manifestPath));
  // Turns auto into something versionOption can answer: a served manifest of version 7 becomes the
  // previous file and gives 8; with none served it becomes plain version 1. An explicit --previous
  // is left as it is.
  if (a.one("version") == "auto" && !a.has("previous")) {
    if (hasPrevious)
      a.flags["previous"] = {manifestPath};
    else
      a.flags["version"] = {"1"};
  }
  // Loaded early, so that a bad key fails before files are copied and hashed.
  auto key = TRY(loadKey(a.one("key")));
  std::optional<int64_t> version = TRY(versionOption(a));

  // Caught before anything is copied; the same version with other content
  // is known only once the manifest is built.
  if (previous && previous->version && (!version || *version < *previous->version))
    return fail("the manifest now served has version " + std::to_string(*previous->version) +
                ": give this one a higher --version (or --version auto)");

  std::string release = a.one("release");
  // With version 8 the folder is called v8. Without either option there is nothing to derive a
  // name from, so one must be given.
  if (release.empty()) {
    if (!version) return fail("--release NAME is required without --version");
    release = "v" + std::to_string(*version);
  }
  if (!releaseNameOk(release))
    return fail("--release " + quote(release) + R"(: use letters, digits, ".", "_" and "-" only)");
  if (!std::filesystem::is_directory(a.one("dir"), ec)) return fail("--dir " + quote(a.one("dir")) + ": not a folder");
  const std::string releaseDir = out + "/releases/" + release;
  if (auto made = platform::mkdirAll(releaseDir); !made)
    return failWrap("create " + quote(releaseDir), std::move(made).error());

  // From here on the work is done on the copy: the chunk files and the digests come from the
  // release folder, and the operator's own folder gets no .zck files.
  TRY(copyRelease(a.one("dir"), releaseDir, a.has("include-hidden")));
  tool::ChunkOptions chunkOpt;
  chunkOpt.dir = releaseDir;
  // copyRelease never changes a file that is already in the release, so a .zck made for it earlier
  // still fits and need not be written again.
  chunkOpt.keepExisting = true;
  if (a.has("min-size")) chunkOpt.minSize = TRY(byteCount("--min-size", a.one("min-size")));
  auto chunked = TRY(tool::chunkFolder(chunkOpt));

  // Trailing slashes go because "/releases/" is appended below; otherwise the addresses would hold
  // a double slash.
  std::string base = a.one("base-url");
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The version is pinned to the number found above rather than worked out again. "previous" has
  // to go with it, because versionOption refuses --previous beside a plain number.
  Args built = a;
  built.flags.erase("previous");
  built.flags.erase("version");
  if (version) built.flags["version"] = {std::to_string(*version)};
  // The copy holds only what was chosen: list it whole.
  built.flags["include-hidden"] = {"1"};
  auto m = TRY(manifestOf(built, releaseDir, base + "/releases/" + release));
  TRY(checkManifest(m));
  // This text, not `m`, is parsed and checked below and then written, so a mistake in encoding or
  // signing shows here and not at the players.
  const std::string doc = TRY(envelopeOf(m, key));

  // Checked as a launcher that holds the previous manifest would.
  auto env = TRY(manifest::parseSigned(doc));
  const std::string pub = digest::hexEncode(key.publicKey());
  if (auto v = manifest::verifySignature(env, pub); !v) return failWrap("verify manifest", std::move(v).error());
  const std::string hash = TRY(manifest::contentHash(env.manifest));
  manifest::ServerState seen;
  // Without a served version `seen` stays empty and there is nothing to compare with. With one,
  // the hash catches what the early comparison lets through: version 7 again, but with other
  // content.
  if (previous && previous->version) {
    seen.version = *previous->version;
    seen.versionHash = TRY(manifest::contentHash(*previous));
  }
  if (auto fresh = manifest::checkFreshness(seen, env.manifest, hash, manifest::nowSeconds()); !fresh)
    return fail("launchers holding the manifest now served would refuse this one: " + fresh.error().message());

  // Nothing before this line writes the manifest, so every earlier failure leaves players with the
  // one served until now; files already copied stay for the next run.
  if (auto w = platform::writeFile(manifestPath, doc + "\n", 0644); !w)
    return failWrap("write " + quote(manifestPath), std::move(w).error());
  std::cout << "published " << quote(manifestPath) << ": " << m.files.size() << " files in releases/" << release << ", "
            << chunked.size() << " zchunk files, content hash " << hash
            << (version ? ", version " + std::to_string(*version) : std::string())
            << (m.expires.empty() ? std::string() : ", expires " + m.expires) << "\n";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Asked for, the usage goes to standard output with exit code 0; with no command at all it is an
  // error, so standard error and 2.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    (argc < 2 ? std::cerr : std::cout) << kUsage;
    return argc < 2 ? 2 : 0;
  }
  std::string cmd = argv[1];
  // Each command with the options it accepts and its handler. parseArgs refuses an option that is
  // not in the list, so a new one must be added here before a handler can see it.
  static const std::map<std::string, std::pair<std::vector<std::string>, Result<void> (*)(const Args&)>> kCommands = {
      {"keygen", {{}, keygen}},
      {"build",
       {{"dir", "base-url", "server-id", "client-version", "realmlist", "locale", "min-launcher-version", "optional",
         "include-hidden", "version", "previous", "expires"},
        build}},
      {"chunk", {{"dir", "min-size"}, chunk}},
      {"publish",
       {{"dir", "key", "out", "base-url", "server-id", "client-version", "realmlist", "locale", "min-launcher-version",
         "optional", "include-hidden", "version", "previous", "expires", "release", "manifest-name", "min-size"},
        publish}},
      {"sign", {{"key"}, sign}},
      {"verify", {{"pubkey"}, verify}},
  };
  auto it = kCommands.find(cmd);
  try {
    if (it == kCommands.end()) throw UsageError{"unknown command " + quote(cmd)};
    auto args = parseArgs(argc, argv, it->second.first);
    // Parsing errors become usage errors, while one from the handler below, a missing required
    // option included, prints a single message and returns 1.
    if (!args) throw UsageError{args.error().message()};
    auto r = it->second.second(*args);
    if (!r) {
      std::cerr << "taldrove-manifest " << cmd << ": " << r.error().message() << "\n";
      return 1;
    }
    return 0;
  } catch (const UsageError& u) {
    std::cerr << "taldrove-manifest: " << u.message << "\n\n" << kUsage;
    return 2;
  }
}
