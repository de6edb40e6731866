#pragma once
// The full game client for players without an installation: downloaded from
// the realm website as one archive into a "Taldrove" folder inside the folder
// the player chose, unpacked there, and the archive deleted.

#include <string>
#include <string_view>

#include "core/context/context.h"
#include "core/context/path_locks.h"
#include "core/error/error.h"
#include "core/net/http_client.h"

namespace taldrove::packages {

// The archive's name on the website and in events.
inline constexpr std::string_view kClientArchiveName = "Taldrove_3.3.5a.zip";

struct ClientSource {
  std::string url;  // address of the archive
  // Expected SHA-256 of the archive (hex, either case); "" skips the check.
  // The archive holds the program the launcher later starts, so a realm that
  // publishes its digest gets it checked before anything is unpacked.
  std::string sha256;
};

// The archive address below the realm website's base address.
std::string clientArchiveUrl(std::string_view websiteBase);

// Downloads and unpacks the client into `parent`/Taldrove and returns that
// folder. When the folder already holds a Wow.exe file nothing is fetched.
// Status lines, "download:start" and "download:progress" go to ctx's events.
//
// Wow.exe appears only when the whole client is in place: the archive is
// unpacked into a staging folder inside the game folder and moved into
// place with Wow.exe last, so a failed or killed extraction is never taken
// for an installation. The downloaded archive is kept after a failure when
// its digest was checked (or the fault lay with the disk or the player), and
// a retry unpacks it again without downloading it. An archive that would not
// fit on the disk is refused before anything is unpacked. Two calls for one
// folder take turns through `locks`.
Result<std::string> downloadAndExtractClient(const Context& ctx, net::Client& http, PathLocks& locks,
                                             const ClientSource& source, std::string_view parent);

}  // namespace taldrove::packages
