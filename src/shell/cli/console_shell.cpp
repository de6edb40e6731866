/*
 * Prints each event as "event NAME PAYLOAD" and flushes it under a lock, so concurrent emits
 * cannot mix; chooseFolder always fails.
 */
#include "shell/cli/console_shell.h"

namespace taldrove::shell {

Result<std::string> ConsoleShell::chooseFolder(std::string_view) { return fail("no folder dialog available"); }

void ConsoleShell::emit(std::string_view name, std::string payloadJson) {
  std::lock_guard lock(mutex_);
  std::fprintf(out_, "event %.*s %s\n", static_cast<int>(name.size()), name.data(), payloadJson.c_str());
  std::fflush(out_);
}

}  // namespace taldrove::shell
