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
#include <string>
#include <vector>

#include "chunk_files.h"
#include "core/digest/hex.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/manifest/ed25519.h"
#include "core/manifest/fetch.h"
#include "core/manifest/freshness.h"
#include "core/manifest/manifest.h"
#include "core/manifest/signature.h"
#include "core/manifest/utc_time.h"
#include "core/net/url.h"
#include "core/platform/file.h"
#include "folder_manifest.h"

using namespace taldrove;

namespace {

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
      Prints a manifest of every file below DIR. Files matching an --optional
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
  taldrove-manifest sign --key PRIVATE_KEY_FILE MANIFEST
      Prints the signed envelope of the manifest in MANIFEST ("-": standard input).
  taldrove-manifest verify --pubkey HEX [--pubkey HEX]... SIGNED
      Checks a signed envelope exactly as the launcher does (signed by one of
      the keys, not expired) and says why it fails; prints its version and
      expiry.
)";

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
  int e = errno;
  if (f != stdin) std::fclose(f);
  if (bad) return failSys("read " + path, e ? e : EIO);
  return out;
}

// Flags ("--name value" or "--name=value", repeatable ones collected) and
// positional arguments of one command.
struct Args {
  std::map<std::string, std::vector<std::string>> flags;
  std::vector<std::string> positional;

  std::string one(const std::string& name) const {
    auto it = flags.find(name);
    return it == flags.end() ? std::string() : it->second.back();
  }
  bool has(const std::string& name) const { return flags.contains(name); }
};

Result<Args> parseArgs(int argc, char** argv, const std::vector<std::string>& known) {
  Args a;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() > 2 && arg.starts_with("--")) {
      std::string name = arg.substr(2), value;
      auto eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      } else {
        if (i + 1 >= argc) return fail("--" + name + " needs a value");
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
  for (const char* n : names)
    if (a.one(n).empty()) return fail(std::string("--") + n + " is required");
  return {};
}

// What the launcher needs of each file, checked before anything is signed:
// a mistake found here costs the operator a rebuild, not the players a sync.
Result<void> checkManifest(const manifest::Manifest& m) {
  if (m.Realmlist.empty()) return fail("the manifest has no realmlist");
  for (size_t i = 0; i < m.Files.size(); ++i) {
    const auto& f = m.Files[i];
    std::string which = "file " + std::to_string(i + 1) + " (" + quote(f.Path) + ")";
    if (f.Path.empty()) return fail(which + ": empty path");
    if (f.Path.front() == '/' || f.Path.find('\\') != std::string::npos || f.Path.find(':') != std::string::npos)
      return fail(which + ": the path must be relative and use \"/\"");
    for (std::string_view rest = f.Path; !rest.empty();) {
      auto slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (part.empty() || part == "." || part == "..") return fail(which + R"(: empty, "." or ".." path element)");
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    if (auto u = net::checkUrl(f.URL); !u) return failWrap(which + ": url", std::move(u).error());
    bool hex = f.SHA256.size() == 64 && f.SHA256.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!hex) return fail(which + ": sha256 must be 64 lowercase hexadecimal characters");
  }
  return {};
}

// --version: a number of at least 1, or "auto" with --previous.
Result<std::optional<int64_t>> versionOption(const Args& a) {
  if (!a.has("version")) {
    if (a.has("previous")) return fail("--previous is only used with --version auto");
    return std::optional<int64_t>();
  }
  const std::string& v = a.one("version");
  if (v == "auto") {
    if (!a.has("previous")) return fail("--version auto needs --previous FILE, the manifest it follows");
    const std::string& path = a.one("previous");
    std::string doc = TRY(readInput(path));
    auto parsed = json::parse(doc);
    if (!parsed) return failWrap("read previous manifest " + path, std::move(parsed).error());
    // Either the envelope that was published or the bare manifest it signed.
    bool envelope = parsed->isObject() && parsed->member("manifest") && !parsed->member("files");
    Result<manifest::Manifest> m = manifest::parseManifest(doc);
    if (envelope) {
      auto env = manifest::parseSigned(doc);
      if (env)
        m = std::move(env->manifest);
      else
        m = fail(std::move(env).error());
    }
    if (!m) return failWrap("read previous manifest " + path, std::move(m).error());
    if (m->Version && *m->Version == std::numeric_limits<int64_t>::max())
      return fail("the previous manifest has the highest version there is");
    return std::optional<int64_t>(m->Version.value_or(0) + 1);
  }
  if (a.has("previous")) return fail("--previous is only used with --version auto");
  char* endp = nullptr;
  errno = 0;
  long long n = std::strtoll(v.c_str(), &endp, 10);
  if (v.empty() || *endp != '\0' || errno != 0 || n < 1)
    return fail("--version " + quote(v) + ": not a whole number of at least 1, nor \"auto\"");
  return std::optional<int64_t>(n);
}

// --expires: a duration from `now` or an RFC 3339 UTC time, as the UTC time
// the manifest carries. One already past is refused: launchers would too.
Result<std::string> expiresOption(const std::string& v, int64_t now) {
  int64_t at = 0;
  if (auto t = manifest::parseUtcTime(v)) {
    at = *t;
  } else {
    static const std::map<char, int64_t> kUnits = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 604800}};
    auto unit = v.empty() ? kUnits.end() : kUnits.find(v.back());
    char* endp = nullptr;
    errno = 0;
    long long n = unit == kUnits.end() ? 0 : std::strtoll(v.c_str(), &endp, 10);
    if (unit == kUnits.end() || endp != v.c_str() + v.size() - 1 || errno != 0 || n < 1 ||
        n > (int64_t{100} * 366 * 86400) / unit->second)
      return fail("--expires " + quote(v) +
                  ": give a duration from now (30d, 12h, 90m, 2w; at most 100 years) or an RFC 3339 UTC time "
                  "such as 2026-01-31T00:00:00Z");
    at = now + n * unit->second;
  }
  if (at <= now) return fail("--expires " + quote(v) + " is already past");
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
  if (auto c = out->commit(platform::NewFile::Replace::no); !c) {
    if (c.error().errnum() == EEXIST) return fail(path + " already exists; it is never overwritten");
    return fail(std::move(c).error());
  }
  std::cout << digest::hexEncode(key.publicKey()) << "\n";
  return {};
}

Result<void> build(const Args& a) {
  if (!a.positional.empty()) throw UsageError{"build takes no positional arguments"};
  TRY(requireFlags(a, {"dir", "base-url", "server-id", "client-version", "realmlist"}));
  if (auto u = net::checkUrl(a.one("base-url")); !u) return failWrap("--base-url", std::move(u).error());
  tool::FolderOptions opt;
  opt.dir = a.one("dir");
  opt.baseUrl = a.one("base-url");
  if (a.has("optional")) opt.optionalGlobs = a.flags.at("optional");
  manifest::Manifest m;
  m.SchemaVersion = 1;
  m.ServerID = a.one("server-id");
  m.ClientVersion = a.one("client-version");
  m.Realmlist = a.one("realmlist");
  m.Locale = a.one("locale");
  m.MinLauncherVersion = a.one("min-launcher-version");
  m.Version = TRY(versionOption(a));
  if (a.has("expires")) m.Expires = TRY(expiresOption(a.one("expires"), manifest::nowSeconds()));
  m.Files = TRY(tool::scanFolder(opt));
  std::cout << json::encode(m, true) << "\n";
  return {};
}

Result<void> chunk(const Args& a) {
  if (!a.positional.empty()) throw UsageError{"chunk takes no positional arguments"};
  TRY(requireFlags(a, {"dir"}));
  tool::ChunkOptions opt;
  opt.dir = a.one("dir");
  if (a.has("min-size")) {
    const std::string& v = a.one("min-size");
    char* endp = nullptr;
    errno = 0;
    long long n = std::strtoll(v.c_str(), &endp, 10);
    if (v.empty() || *endp != '\0' || errno != 0 || n < 0) return fail("--min-size " + quote(v) + ": not a byte count");
    opt.minSize = n;
  }
  auto done = TRY(tool::chunkFolder(opt));
  for (const auto& c : done)
    std::cout << c.path << ".zck: " << c.chunks << " chunks, " << c.compression << ", " << c.zckSize << " bytes for "
              << c.size << "\n";
  std::cout << done.size() << " files chunked\n";
  return {};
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
  if (!m->Expires.empty() && *manifest::parseUtcTime(m->Expires) <= manifest::nowSeconds())
    return fail(path + ": the manifest expired on " + m->Expires + "; build it again with a later --expires");

  auto key = TRY(loadKey(a.one("key")));
  manifest::Signed env;
  env.manifest = std::move(*m);
  std::string form = TRY(manifest::canonicalForm(env.manifest));
  env.SignatureHex = digest::hexEncode(TRY(key.sign(form)));
  env.PubkeyHex = digest::hexEncode(key.publicKey());
  std::string out = json::encode(env, true);
  if (out.size() > manifest::kMaxManifestBytes)
    return fail("the signed manifest has " + std::to_string(out.size()) + " bytes; the launcher reads at most " +
                std::to_string(manifest::kMaxManifestBytes));
  std::cout << out << "\n";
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
  if (auto v = manifest::verifySignature(*env, keys); !v) return failWrap("verify manifest", std::move(v).error());
  const manifest::Manifest& m = env->manifest;
  std::string hash = TRY(manifest::contentHash(m));
  // A launcher that never saw this realm: only the expiry can refuse it.
  const int64_t now = manifest::nowSeconds();
  TRY(manifest::checkFreshness(manifest::ServerState{}, m, hash, now));
  std::cout << "ok: server " << quote(m.ServerID) << ", " << m.Files.size() << " files, content hash " << hash
            << (m.Version ? ", version " + std::to_string(*m.Version) : std::string(", no version"));
  if (m.Expires.empty()) {
    std::cout << ", no expiry\n";
  } else {
    int64_t left = *manifest::parseUtcTime(m.Expires) - now;
    std::cout << ", expires " << m.Expires << " ("
              << (left < 0        ? std::string("expired, within the launchers' allowance for clock differences")
                  : left >= 86400 ? "in " + std::to_string(left / 86400) + " days"
                                  : "in " + std::to_string(left / 3600) + " hours")
              << ")\n";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    (argc < 2 ? std::cerr : std::cout) << kUsage;
    return argc < 2 ? 2 : 0;
  }
  std::string cmd = argv[1];
  static const std::map<std::string, std::pair<std::vector<std::string>, Result<void> (*)(const Args&)>> commands = {
      {"keygen", {{}, keygen}},
      {"build",
       {{"dir", "base-url", "server-id", "client-version", "realmlist", "locale", "min-launcher-version", "optional",
         "version", "previous", "expires"},
        build}},
      {"chunk", {{"dir", "min-size"}, chunk}},
      {"sign", {{"key"}, sign}},
      {"verify", {{"pubkey"}, verify}},
  };
  auto it = commands.find(cmd);
  try {
    if (it == commands.end()) throw UsageError{"unknown command " + quote(cmd)};
    auto args = parseArgs(argc, argv, it->second.first);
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
