#include "core/manifest/manifest.h"

#include "core/digest/sha256.h"
#include "core/json/read.h"
#include "core/manifest/utc_time.h"

namespace taldrove::manifest {

Result<File> File::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a manifest file"));
  File f;
  TRY(json::field(v, "path", f.path));
  TRY(json::field(v, "url", f.url));
  TRY(json::field(v, "size", f.size));
  TRY(json::field(v, "sha256", f.sha256));
  TRY(json::field(v, "required", f.required));
  TRY(json::field(v, "label", f.label));
  return f;
}

void File::toJson(json::Writer& w) const {
  w.beginObject()
      .member("path", path)
      .member("url", url)
      .member("size", size)
      .member("sha256", sha256)
      .member("required", required);
  if (!label.empty()) w.member("label", label);
  w.endObject();
}

Result<Manifest> Manifest::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a manifest"));
  Manifest m;
  TRY(json::field(v, "schema_version", m.schemaVersion));
  TRY(json::field(v, "server_id", m.serverId));
  TRY(json::field(v, "client_version", m.clientVersion));
  TRY(json::field(v, "realmlist", m.realmlist));
  TRY(json::field(v, "locale", m.locale));
  TRY(json::field(v, "min_launcher_version", m.minLauncherVersion));
  int64_t version = 0;
  if (const json::Value* n = v.member("version"); n && !n->isNull()) {
    TRY(json::field(v, "version", version));
    if (version < 1)
      return fail(R"(field "version": must be an integer of at least 1, not )" + std::to_string(version));
    m.version = version;
  }
  TRY(json::field(v, "expires", m.expires));
  // Checked on reading, so every manifest in hand has an expiry that can be
  // compared; an operator's typo is reported where it was made.
  if (!m.expires.empty() && !parseUtcTime(m.expires))
    return fail(R"(field "expires": )" + quote(m.expires) +
                " is not an RFC 3339 UTC time such as 2026-01-31T00:00:00Z");
  std::optional<std::vector<File>> files;
  TRY(json::field(v, "files", files));
  m.filesAbsent = !files.has_value();
  if (files) m.files = std::move(*files);
  return m;
}

void Manifest::toJson(json::Writer& w) const {
  w.beginObject()
      .member("schema_version", schemaVersion)
      .member("server_id", serverId)
      .member("client_version", clientVersion)
      .member("realmlist", realmlist)
      .member("locale", locale)
      .member("min_launcher_version", minLauncherVersion);
  // Both left out when absent, so manifests without them keep the canonical
  // form, signature and content hash they always had.
  if (version) w.member("version", *version);
  if (!expires.empty()) w.member("expires", expires);
  w.key("files");
  // A list built in code is always written; only a document without one reads as absent.
  if (filesAbsent && files.empty()) {
    w.null();
  } else {
    json::write(w, files);
  }
  w.endObject();
}

Result<Signed> Signed::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a signed manifest"));
  Signed s;
  // A document without "manifest" signs an empty record, which has no list.
  s.manifest.filesAbsent = true;
  TRY(json::field(v, "manifest", s.manifest));
  TRY(json::field(v, "signature", s.signatureHex));
  TRY(json::field(v, "pubkey", s.pubkeyHex));
  return s;
}

void Signed::toJson(json::Writer& w) const {
  w.beginObject()
      .member("manifest", manifest)
      .member("signature", signatureHex)
      .member("pubkey", pubkeyHex)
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
    m.filesAbsent = true;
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
