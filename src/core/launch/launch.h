#pragma once
// Starting the game from a profile folder. The launcher neither waits for the
// game nor watches it; the game outlives the launcher.

#include <string_view>

#include "core/error/error.h"

namespace taldrove::launch {

struct Process {
  long pid = 0;
};

Result<Process> run(std::string_view profileRoot);

}  // namespace taldrove::launch
