#include "core/install/realmlist.h"

#include "core/platform/case_path.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::install {

Result<void> writeRealmlist(const Install* inst, std::string_view address) {
  if (address.empty()) return fail(kErrEmptyRealmlist);
  if (!inst || inst->root.empty() || inst->locale.empty()) return fail("install missing Root or Locale");

  // In whatever letter case the profile spells them: the game reads one
  // Data folder and one realmlist.wtf, not a second beside it.
  std::string target = platform::resolveCasePath(inst->root, "Data/" + inst->locale + "/realmlist.wtf");
  std::string dir = platform::join({target, ".."});
  if (auto r = platform::mkdirAll(dir); !r) return failWrap("mkdir locale dir", std::move(r).error());

  // Never written in place: in a profile the file may be a hard link into
  // the player's own installation, and the rename only replaces our name.
  // Each write has a sibling of its own, so two writers never share one.
  std::string line = "set realmlist " + std::string(address) + "\r\n";
  auto out = platform::NewFile::create(target, 0644, platform::Durability::synced);
  if (!out) return failWrap("write tmp realmlist", std::move(out).error());
  if (auto r = out->file().write(line); !r) return failWrap("write tmp realmlist", std::move(r).error());
  if (auto r = out->commit(); !r) return failWrap("rename realmlist", std::move(r).error());
  return {};
}

}  // namespace taldrove::install
