#pragma once
// The launcher's configuration: one TOML document compiled into the program.

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/json/write.h"

namespace taldrove::config {

struct Branding {
  std::string launcherName;
  std::string windowTitle;
  std::string primaryColor;
  std::string logoPath;
};

// One realm.
struct Server {
  std::string id;
  std::string name;
  std::string manifestUrl;
  std::string website;
  std::string newsFeedUrl;
  std::string forums;
  std::string donate;
  std::string wiki;
  std::string vote;
  void toJson(json::Writer& w) const;
};

struct Security {
  // The key of older builds, still read.
  std::string manifestPubkeyHex;
  // Every key a manifest may be signed with: while a realm moves to a new
  // signing key, builds carry the old and the new one.
  std::vector<std::string> manifestPubkeysHex;

  // Both settings together, each key once, the single key first. Empty:
  // manifests are not checked at all.
  std::vector<std::string> manifestKeys() const;
};

struct Paths {
  std::string profilesSubdir;
};

struct Config {
  Branding branding;
  std::vector<Server> servers;
  Security security;
  Paths paths;
};

// Hands over the raw bytes of the embedded document; called once by main.
void setEmbedded(std::string_view document);

// Parses the embedded document anew on every call.
Result<Config> load();

// Parses a given document with the rules of Load (for tools and tests).
Result<Config> parse(std::string_view document);

}  // namespace taldrove::config
