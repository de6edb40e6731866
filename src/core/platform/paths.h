#pragma once
// Path rules of this platform, applied lexically (nothing touches the disk),
// and the per-user folders the launcher keeps its files in.

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace taldrove::platform {

// The platform's path separator.
inline constexpr char kSeparator = '/';

// Lexical clean: repeated separators collapsed, "." removed, ".." resolved
// against the element before it (a rooted path never climbs above the root).
// The empty path cleans to ".".
std::string clean(std::string_view path);

// Joins the non-empty elements with the separator and cleans the result;
// all elements empty gives "".
std::string join(std::initializer_list<std::string_view> elements);

// The folder `path` names its last element in, without cleaning: "a/b/c"
// gives "a/b", "/a" gives "/", and a path without a separator gives ".".
std::string parent(std::string_view path);

// The last element of `path` (the whole path when it has no separator).
std::string_view lastElement(std::string_view path);

// A relative path written with "/" (manifest paths, table entries) in this
// platform's form.
std::string fromSlash(std::string_view path);

// The user data folder: $XDG_DATA_HOME when it is absolute, else
// $HOME/.local/share.
// Fails with "neither $XDG_DATA_HOME nor $HOME is defined".
Result<std::string> userDataDir();

// Profiles root: the data folder joined with the profiles setting.
std::string profilesDir(std::string_view dataDir, std::string_view profilesSubdir);
// State folder: the profiles setting without its last element (or the whole
// setting when it has one element), then "state", below the data folder.
std::string stateDir(std::string_view dataDir, std::string_view profilesSubdir);

// The user configuration folder: $XDG_CONFIG_HOME when it is absolute, else
// $HOME/.config. Fails with "neither $XDG_CONFIG_HOME nor $HOME is defined".
Result<std::string> userConfigDir();
// The launcher's config folder: the state folder's base (see stateDir) below
// the user configuration folder.
std::string configDir(std::string_view configHome, std::string_view profilesSubdir);

// An environment variable, "" when unset.
std::string env(const char* name);

}  // namespace taldrove::platform
