#pragma once
// What an add-on install leaves beside the add-on: a hidden record in the
// profile's add-on folder with the archive's address, its validator (ETag
// or Last-Modified) at install time, and the folders it put in place. From
// it, an add-on can be removed whole and can learn that its archive changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/error/error.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/net/http_client.h"

namespace taldrove::packages {

struct AddonRecord {
  std::string name;  // the catalogue's name, the id the page uses
  std::string url;
  std::string etag;
  std::string lastModified;
  std::vector<std::string> folders;  // top-level items it installed
  int64_t installedAt = 0;           // seconds since 1970, UTC

  static Result<AddonRecord> fromJson(const json::Value& v);
  void toJson(json::Writer& w) const;
};

// The record's place: a hidden file of the add-on folder, named like the
// install's temporary archive, so any name is safe there.
std::string addonRecordPath(std::string_view addonsFolder, std::string_view name);

// The validator of an archive reply, kept in `rec`.
void takeValidator(const net::Response& reply, AddonRecord& rec);

// The items an archive puts at the top of `addonsFolder` (see addonDestination).
Result<std::vector<std::string>> archiveTopItems(const std::string& archivePath, const std::string& addonsFolder);

Result<void> writeAddonRecord(const std::string& addonsFolder, const AddonRecord& rec);
// Absent when the add-on was installed without one (by hand, or before records were kept).
Result<std::optional<AddonRecord>> readAddonRecord(const std::string& addonsFolder, std::string_view name);

enum class ArchiveState { unknown, current, changed };
std::string_view archiveStateName(ArchiveState s);

// Asks the archive's server (HEAD) whether the archive still has the
// validator of the install. `unknown` when the record has none, the server
// gives none, or it cannot be reached: only a changed validator says "changed".
ArchiveState checkArchive(const Context& ctx, net::Client& http, const AddonRecord& rec);

}  // namespace taldrove::packages
