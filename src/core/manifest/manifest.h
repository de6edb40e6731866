#pragma once
// The signed patch manifest of a realm: the records as read from the
// document, their canonical form (the exact bytes that are signed and
// hashed) and the content hash.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace taldrove::manifest {

struct File {
  std::string path;    // relative to the profile folder, "/"-separated
  std::string url;
  int64_t size = 0;    // 0 or less: not given
  std::string sha256;  // 64 lowercase hex characters
  bool required = false;
  std::string label;   // left out of the canonical form when empty

  static Result<File> fromJson(const json::Value& v);
  // The canonical member order; "label" only when it is not empty.
  void toJson(json::Writer& w) const;
};

struct Manifest {
  int64_t schemaVersion = 0;
  std::string serverId;
  std::string clientVersion;
  std::string realmlist;
  std::string locale;
  std::string minLauncherVersion;
  // Grows with every manifest the realm publishes; a launcher that has
  // accepted one version refuses any lower one (see freshness.h). Absent in
  // older manifests, and then left out of the canonical form.
  std::optional<int64_t> version;
  // RFC 3339 UTC time after which the manifest is no longer accepted; empty
  // when the manifest does not expire, and then left out of the canonical form.
  std::string expires;
  std::vector<File> files;
  // The document had no file list ("files" missing or null). Signed content
  // tells this apart from an empty list: one is null, the other [].
  bool filesAbsent = false;

  static Result<Manifest> fromJson(const json::Value& v);
  void toJson(json::Writer& w) const;
};

// The document a realm publishes.
struct Signed {
  Manifest manifest;
  std::string signatureHex;
  std::string pubkeyHex;

  static Result<Signed> fromJson(const json::Value& v);
  // Members "manifest", "signature", "pubkey", in this order.
  void toJson(json::Writer& w) const;
};

// Reads a whole envelope document.
Result<Signed> parseSigned(std::string_view document);
// Reads a document holding a bare manifest (the operator's tool signs these).
Result<Manifest> parseManifest(std::string_view document);

// The compact JSON of the record with the encoder's escaping: no whitespace,
// every member in the record's order. The signature and the content hash are
// computed over these bytes.
Result<std::string> canonicalForm(const Manifest& m);
// Lowercase hex SHA-256 of the canonical form.
Result<std::string> contentHash(const Manifest& m);

}  // namespace taldrove::manifest
