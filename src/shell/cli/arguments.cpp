/*
 * Completes the JSON arguments of a command-line operation and spells out the form they take.
 * Arguments pass through unchanged except for a RegisterAccount list of exactly two strings, to
 * which commandArguments adds a password from its callback as the third. The function readPassword
 * can serve as that source once its two streams are bound.
 */
#include "shell/cli/arguments.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "core/error/kind.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace taldrove::shell {

Result<std::string> commandArguments(std::string_view op, std::string_view argsJson,
                                     const std::function<Result<std::string>()>& readPassword) {
  if (argsJson.empty()) argsJson = "[]";
  if (op != "RegisterAccount") return std::string(argsJson);
  auto args = json::parse(argsJson);
  // A malformed list is the operation table's to report.
  if (!args || !args->isArray() || args->items().size() != 2) return std::string(argsJson);
  for (const auto& a : args->items()) {
    if (!a.isString()) return std::string(argsJson);
  }
  // Asked for only once the list has proved to be two strings, so a list that is passed on as it
  // stands never prompts.
  std::string password = TRY(readPassword());
  if (password.empty()) return failKind(kInvalidArgument, "RegisterAccount: no password on standard input");
  json::Writer w;
  w.beginArray().string(args->items()[0].text()).string(args->items()[1].text()).string(password).endArray();
  return w.take();
}

Result<std::string> readPassword(std::FILE* in, std::FILE* prompt) {
  int fd = fileno(in);
  termios saved{};
  bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (terminal) {
    std::fputs("Password: ", prompt);
    std::fflush(prompt);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed before this point, which was still echoed.
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return failSys("turn off echo", errno);
  }
  std::string line;
  int c = 0;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  // The error is noted here but returned only after the saved settings are restored, so a failed
  // read does not leave the terminal without echo.
  bool readError = std::ferror(in) != 0;
  if (terminal) {
    tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputs("\n", prompt);
  }
  if (readError) return fail("read password from standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string argumentsUsage(const app::Operation& op) {
  std::string out = "[";
  for (size_t i = 0; i < op.args.size(); ++i) {
    if (i) out += ", ";
    switch (op.args[i]) {
      case app::Arg::serverId: out += R"("SERVER_ID")"; break;
      case app::Arg::text: out += R"("TEXT")"; break;
      case app::Arg::boolean: out += "true|false"; break;
      case app::Arg::textList: out += R"(["TEXT", ...])"; break;
      case app::Arg::object: out += R"({"KEY": VALUE, ...})"; break;
    }
  }
  return out + "]";
}

}  // namespace taldrove::shell
