#pragma once
// The game's realm list file, Data/<locale>/realmlist.wtf: one line naming the
// logon server. Replaced through a renamed sibling, never written in place,
// because in a profile it may be a hard link into the player's installation.

#include <string_view>

#include "core/error/error.h"
#include "core/install/detect.h"

namespace taldrove::install {

// Returned bare (not wrapped) for an empty address.
inline constexpr Sentinel kErrEmptyRealmlist{"realmlist address is empty"};

// Writes "set realmlist <address>\r\n" into the install's Data/<Locale>/realmlist.wtf.
// Only Root and Locale are read; a null install fails like an empty one.
Result<void> writeRealmlist(const Install* inst, std::string_view address);
inline Result<void> writeRealmlist(const Install& inst, std::string_view address) {
  return writeRealmlist(&inst, address);
}

}  // namespace taldrove::install
