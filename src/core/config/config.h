#pragma once
// The launcher's configuration: one TOML document compiled into the program.

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/json/write.h"

namespace taldrove::config {

struct Branding {
  std::string LauncherName;
  std::string WindowTitle;
  std::string PrimaryColor;
  std::string LogoPath;
};

// One realm.
struct Server {
  std::string ID;
  std::string Name;
  std::string ManifestURL;
  std::string Website;
  std::string NewsFeedURL;
  std::string Forums;
  std::string Donate;
  std::string Wiki;
  std::string Vote;
  void toJson(json::Writer& w) const;
};

struct Security {
  // The key of older builds, still read.
  std::string ManifestPubkeyHex;
  // Every key a manifest may be signed with: while a realm moves to a new
  // signing key, builds carry the old and the new one.
  std::vector<std::string> ManifestPubkeysHex;

  // Both settings together, each key once, the single key first. Empty:
  // manifests are not checked at all.
  std::vector<std::string> manifestKeys() const;
};

struct Paths {
  std::string ProfilesSubdir;
};

struct Config {
  Branding branding;
  std::vector<Server> servers;
  Security security;
  Paths paths;
};

// Hands over the raw bytes of the embedded document; called once by main.
void SetEmbedded(std::string_view document);

// Parses the embedded document anew on every call.
Result<Config> Load();

// Parses a given document with the rules of Load (for tools and tests).
Result<Config> Parse(std::string_view document);

}  // namespace taldrove::config
