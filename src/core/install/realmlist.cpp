#include "core/install/realmlist.h"

#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::install {

Result<void> WriteRealmlist(const Install* inst, std::string_view address) {
  if (address.empty()) return fail(ErrEmptyRealmlist);
  if (!inst || inst->Root.empty() || inst->Locale.empty()) return fail("install missing Root or Locale");

  std::string dir = platform::join({inst->Root, "Data", inst->Locale});
  std::string target = platform::join({dir, "realmlist.wtf"});
  if (auto r = platform::mkdirAll(dir); !r) return failWrap("mkdir locale dir", std::move(r).error());

  // Never written in place: in a profile the file may be a hard link into
  // the player's own installation, and the rename only replaces our name.
  std::string tmp = target + ".tmp";
  std::string line = "set realmlist " + std::string(address) + "\r\n";
  if (auto r = platform::writeFile(tmp, line, 0644); !r) return failWrap("write tmp realmlist", std::move(r).error());
  if (auto r = platform::rename(tmp, target); !r) {
    (void)platform::remove(tmp);
    return failWrap("rename realmlist", std::move(r).error());
  }
  return {};
}

}  // namespace taldrove::install
