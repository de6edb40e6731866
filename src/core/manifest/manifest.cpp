#include "core/manifest/manifest.h"

#include "core/digest/sha256.h"
#include "core/json/read.h"
#include "core/manifest/utc_time.h"

namespace taldrove::manifest {

Result<File> File::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a manifest file"));
  File f;
  TRY(json::field(v, "path", f.Path));
  TRY(json::field(v, "url", f.URL));
  TRY(json::field(v, "size", f.Size));
  TRY(json::field(v, "sha256", f.SHA256));
  TRY(json::field(v, "required", f.Required));
  TRY(json::field(v, "label", f.Label));
  return f;
}

void File::toJson(json::Writer& w) const {
  w.beginObject()
      .member("path", Path)
      .member("url", URL)
      .member("size", Size)
      .member("sha256", SHA256)
      .member("required", Required);
  if (!Label.empty()) w.member("label", Label);
  w.endObject();
}

Result<Manifest> Manifest::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a manifest"));
  Manifest m;
  TRY(json::field(v, "schema_version", m.SchemaVersion));
  TRY(json::field(v, "server_id", m.ServerID));
  TRY(json::field(v, "client_version", m.ClientVersion));
  TRY(json::field(v, "realmlist", m.Realmlist));
  TRY(json::field(v, "locale", m.Locale));
  TRY(json::field(v, "min_launcher_version", m.MinLauncherVersion));
  int64_t version = 0;
  if (const json::Value* n = v.member("version"); n && !n->isNull()) {
    TRY(json::field(v, "version", version));
    if (version < 1)
      return fail(R"(field "version": must be an integer of at least 1, not )" + std::to_string(version));
    m.Version = version;
  }
  TRY(json::field(v, "expires", m.Expires));
  // Checked on reading, so every manifest in hand has an expiry that can be
  // compared; an operator's typo is reported where it was made.
  if (!m.Expires.empty() && !parseUtcTime(m.Expires))
    return fail(R"(field "expires": )" + quote(m.Expires) +
                " is not an RFC 3339 UTC time such as 2026-01-31T00:00:00Z");
  std::optional<std::vector<File>> files;
  TRY(json::field(v, "files", files));
  m.FilesAbsent = !files.has_value();
  if (files) m.Files = std::move(*files);
  return m;
}

void Manifest::toJson(json::Writer& w) const {
  w.beginObject()
      .member("schema_version", SchemaVersion)
      .member("server_id", ServerID)
      .member("client_version", ClientVersion)
      .member("realmlist", Realmlist)
      .member("locale", Locale)
      .member("min_launcher_version", MinLauncherVersion);
  // Both left out when absent, so manifests without them keep the canonical
  // form, signature and content hash they always had.
  if (Version) w.member("version", *Version);
  if (!Expires.empty()) w.member("expires", Expires);
  w.key("files");
  // A list built in code is always written; only a document without one reads as absent.
  if (FilesAbsent && Files.empty()) {
    w.null();
  } else {
    json::write(w, Files);
  }
  w.endObject();
}

Result<Signed> Signed::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a signed manifest"));
  Signed s;
  // A document without "manifest" signs an empty record, which has no list.
  s.manifest.FilesAbsent = true;
  TRY(json::field(v, "manifest", s.manifest));
  TRY(json::field(v, "signature", s.SignatureHex));
  TRY(json::field(v, "pubkey", s.PubkeyHex));
  return s;
}

void Signed::toJson(json::Writer& w) const {
  w.beginObject()
      .member("manifest", manifest)
      .member("signature", SignatureHex)
      .member("pubkey", PubkeyHex)
      .endObject();
}

Result<Signed> parseSigned(std::string_view document) {
  json::Value v = TRY(json::parse(document));
  return Signed::fromJson(v);
}

Result<Manifest> parseManifest(std::string_view document) {
  json::Value v = TRY(json::parse(document));
  if (v.isNull()) {
    Manifest m;
    m.FilesAbsent = true;
    return m;
  }
  return Manifest::fromJson(v);
}

Result<std::string> canonicalForm(const Manifest& m) { return json::encode(m); }

Result<std::string> contentHash(const Manifest& m) {
  std::string form = TRY(canonicalForm(m));
  return digest::sha256Hex(form);
}

}  // namespace taldrove::manifest
