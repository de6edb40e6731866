#pragma once
// Recognising a complete 3.3.5a game folder and its one locale, and the search
// of the usual install locations. Only reads the file system.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace taldrove::install {

// Every failure that means "this folder is no game installation" wraps this,
// so callers can tell it from a file-system failure.
inline constexpr Sentinel kErrInvalidInstall{"not a valid WoW 3.3.5 install"};

// Locale folder names that count, in any letter case (a folder "enus" is
// enUS); the code is always reported in this spelling. Their order decides
// nothing: the folder listing's order does.
inline constexpr std::array<std::string_view, 12> kKnownLocales = {"enUS", "enGB", "deDE", "frFR", "esES", "esMX",
                                                                   "ruRU", "koKR", "zhCN", "zhTW", "ptBR", "itIT"};

struct Install {
  std::string root;     // an absolute folder exactly as handed to validate; a relative one made absolute
  std::string locale;   // one of kKnownLocales
  std::string wowExe;   // root joined with the game program's name as spelled on disk (cleaned)
  std::string version;  // never filled
};

Result<Install> validate(std::string_view given);

// The locale of the first entry of `dataDir` (in name order) that is a known
// locale folder holding its locale-<L>.MPQ.
Result<std::string> detectLocale(std::string_view dataDir);

// Candidate folders of the install search, in the order they are tried.
std::vector<std::string> commonPaths();

// The valid installations among commonPaths(), in candidate order, each folder
// tried once.
std::vector<Install> autoDetect();

// autoDetect over a given candidate list: each made absolute, compared
// ignoring letter case, tried once.
std::vector<Install> detectAmong(const std::vector<std::string>& candidates);

}  // namespace taldrove::install
