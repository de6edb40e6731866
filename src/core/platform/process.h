#pragma once
// Starting the game program, which on this platform may need a runner.

#include <string>

#include "core/error/error.h"

namespace taldrove::platform {

// Starts the Windows program `exe` (an absolute path) with `workDir` as its
// working folder, standard input and outputs on the null device, in a session
// of its own. Returns without waiting; the program is never waited for,
// leaves no zombie and outlives the launcher. The result is its process id.
Result<long> startGame(const std::string& exe, const std::string& workDir);

}  // namespace taldrove::platform
