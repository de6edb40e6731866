// taldrove-cli: runs one bound operation of the launcher from the terminal,
// with the same start-up and operation table as the window. Events are
// printed to stderr, the result (JSON) to stdout. A failure prints
// "Error (KIND): TEXT" to stderr, KIND being the same name the page gets
// (network, disk-full, cancelled, ...), and exits with 1.
//
//   taldrove-cli OPERATION [ARGS_JSON_ARRAY]
//   taldrove-cli --list
//   taldrove-cli RegisterAccount '["user","e-mail"]'  (the password from standard input)

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "core/error/kind.h"
#include "shell/cli/arguments.h"
#include "shell/cli/console_shell.h"

using namespace taldrove;

namespace {

int failed(const Error& e) {
  std::string_view kind = kindName(kindOf(e));
  std::fprintf(stderr, "Error (%.*s): %s\n", static_cast<int>(kind.size()), kind.data(), e.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  config::setEmbedded(app::embeddedConfig());
  app::App launcher;
  app::OperationTable ops(launcher);

  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: %s OPERATION [ARGS_JSON_ARRAY] | --list\n", argv[0]);
    return 2;
  }
  if (std::strcmp(argv[1], "--list") == 0) {
    // Each operation with the JSON array of arguments it takes.
    for (const auto& n : ops.names()) std::printf("%s %s\n", n.c_str(), shell::argumentsUsage(*ops.find(n)).c_str());
    return 0;
  }

  auto shell = std::make_shared<shell::ConsoleShell>(stderr);
  if (auto r = launcher.startup(shell); !r) return failed(r.error());
  auto args = shell::commandArguments(argv[1], argc > 2 ? argv[2] : "[]",
                                      [] { return shell::readPassword(stdin, stderr); });
  if (!args) return failed(args.error());
  auto result = ops.call(argv[1], *args);
  if (!result) return failed(result.error());
  std::printf("%s\n", result->c_str());
  return 0;
}
