/*
 * Stores and uses the JSON record that ties an installed add-on to the archive it came from. An
 * install fills the record through takeValidator and archiveTopItems, then saves it with
 * writeAddonRecord. Later readAddonRecord finds it by the add-on's name alone, since
 * addonRecordPath derives the same file name each time, and checkArchive compares its validator
 * with what the server sends now. The file is the only link between these calls; nothing stays in
 * memory.
 */
#include "core/packages/addon_record.h"

#include <chrono>

#include "core/archive/unzip.h"
#include "core/digest/sha256.h"
#include "core/json/read.h"
#include "core/packages/addons.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::packages {

namespace {

// A check of one archive never holds the Addons tab up for long.
constexpr std::chrono::seconds kCheckTimeout{10};
// A record larger than this was not written by the launcher.
constexpr size_t kMaxRecord = size_t{64} * 1024;

}  // namespace

Result<AddonRecord> AddonRecord::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "add-on record"));
  AddonRecord r;
  TRY(json::field(v, "name", r.name));
  TRY(json::field(v, "url", r.url));
  TRY(json::field(v, "etag", r.etag));
  TRY(json::field(v, "lastModified", r.lastModified));
  TRY(json::field(v, "folders", r.folders));
  TRY(json::field(v, "installedAt", r.installedAt));
  return r;
}

void AddonRecord::toJson(json::Writer& w) const {
  w.beginObject()
      .member("name", name)
      .member("url", url)
      .member("etag", etag)
      .member("lastModified", lastModified)
      .member("folders", folders)
      .member("installedAt", installedAt)
      .endObject();
}

std::string addonRecordPath(std::string_view addonsFolder, std::string_view name) {
  // sha256Hex of a text in memory cannot fail short of the library itself.
  auto hash = digest::sha256Hex(name);
  // The hash covers the full name, so it keeps apart names that addonTempPrefix strips or shortens
  // to the same text: "A B" and "AB" both give "taldrove_addon_AB_".
  std::string tag = hash ? hash->substr(0, 12) : std::string("000000000000");
  return platform::join({addonsFolder, "." + addonTempPrefix(name) + tag + ".json"});
}

// Both fields are overwritten, with "" for a header not sent, so a second reply leaves nothing of
// the first; checkArchive reads "" as no validator.
void takeValidator(const net::Response& reply, AddonRecord& rec) {
  rec.etag = reply.header("ETag").value_or("");
  rec.lastModified = reply.header("Last-Modified").value_or("");
}

Result<std::vector<std::string>> archiveTopItems(const std::string& archivePath, const std::string& addonsFolder) {
  auto names = TRY(archive::entryNames(archivePath));
  const std::string dest = addonDestination(addonsFolder, names);
  // A destination other than the add-on folder itself means a single add-on, whose entries all
  // land in one folder.
  if (dest != addonsFolder) return std::vector<std::string>{std::string(platform::lastElement(dest))};
  // A pack: every first element below the common root.
  const std::string root = archive::commonRoot(names);
  std::vector<std::string> out;
  for (const auto& full : names) {
    std::string_view n = full;
    if (n.starts_with(root)) n.remove_prefix(root.size());
    std::string top(n.substr(0, n.find('/')));
    // With the root "pack/", the entry "pack/A/x.lua" yields "A", while "pack/" itself yields ""
    // and is skipped.
    if (top.empty() || top == "." || top == "..") continue;
    if (std::find(out.begin(), out.end(), top) == out.end()) out.push_back(std::move(top));
  }
  return out;
}

Result<void> writeAddonRecord(const std::string& addonsFolder, const AddonRecord& rec) {
  // The time is set on a copy, so whatever installedAt the caller passed is ignored.
  AddonRecord stamped = rec;
  stamped.installedAt =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  json::Writer w(true);
  stamped.toJson(w);
  return platform::writeFile(addonRecordPath(addonsFolder, rec.name), w.str() + "\n", 0644,
                             platform::Durability::synced);
}

Result<std::optional<AddonRecord>> readAddonRecord(const std::string& addonsFolder, std::string_view name) {
  const std::string path = addonRecordPath(addonsFolder, name);
  auto info = platform::fileInfo(path, platform::Links::noFollow);
  if (!info) {
    // A missing file is a normal answer, an empty optional; any other failure is reported, so it
    // is not mistaken for an add-on without a record.
    if (info.error().notExist()) return std::optional<AddonRecord>{};
    return fail(std::move(info).error());
  }
  // Checked before the file is read into memory; exactly 65536 bytes still passes.
  if (info->size > static_cast<int64_t>(kMaxRecord)) return fail("add-on record " + path + " is too large");
  auto text = TRY(platform::readFile(path));
  auto doc = json::parse(text);
  if (!doc) return failWrap("add-on record " + path, std::move(doc).error());
  auto rec = AddonRecord::fromJson(*doc);
  if (!rec) return failWrap("add-on record " + path, std::move(rec).error());
  // A record that is not this add-on's (a collision of the short hash) is no record of it.
  if (rec->name != name) return std::optional<AddonRecord>{};
  return std::optional<AddonRecord>(std::move(*rec));
}

std::string_view archiveStateName(ArchiveState s) {
  switch (s) {
    case ArchiveState::unknown: return "unknown";
    case ArchiveState::current: return "current";
    case ArchiveState::changed: return "changed";
  }
  return "unknown";
}

ArchiveState checkArchive(const Context& ctx, net::Client& http, const AddonRecord& rec) {
  if (rec.url.empty() || (rec.etag.empty() && rec.lastModified.empty())) return ArchiveState::unknown;
  net::Request req;
  // HEAD brings the headers without the archive, so a body limit of 0 is enough below.
  req.method = "HEAD";
  req.url = rec.url;
  req.timeout = kCheckTimeout;
  auto reply = http.fetch(ctx, req, 0);
  if (!reply || reply->status != 200) return ArchiveState::unknown;
  // The validator kept at install time is compared with the same kind now;
  // a server that stopped sending it tells nothing.
  if (!rec.etag.empty()) {
    // A kept ETag decides alone: Last-Modified is not consulted, even when this reply has no ETag.
    auto now = reply->header("ETag");
    if (!now) return ArchiveState::unknown;
    return *now == rec.etag ? ArchiveState::current : ArchiveState::changed;
  }
  auto now = reply->header("Last-Modified");
  if (!now) return ArchiveState::unknown;
  return *now == rec.lastModified ? ArchiveState::current : ArchiveState::changed;
}

}  // namespace taldrove::packages
