#pragma once
// The arguments of one operation as taldrove-cli takes them. A password
// written on the command line can be read by every user of the machine (the
// process list shows it), so `RegisterAccount` given only a user name and an
// e-mail address reads the password from standard input instead: without
// echo and after a prompt on a terminal, else the first line.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "app/operations.h"
#include "core/error/error.h"

namespace taldrove::shell {

// `argsJson` (a JSON array, "[]" when empty) completed for `op`.
Result<std::string> commandArguments(std::string_view op, std::string_view argsJson,
                                     const std::function<Result<std::string>()>& readPassword);

// The JSON array an operation takes, as `--list` shows it:
// ["SERVER_ID", true|false] for a realm id and a choice.
std::string argumentsUsage(const app::Operation& op);

// One line of `in` without its line end. On a terminal "Password: " goes to
// `prompt` first and the typed characters are not shown.
Result<std::string> readPassword(std::FILE* in, std::FILE* prompt);

}  // namespace taldrove::shell
