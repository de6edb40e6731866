#pragma once
// A shell for the terminal: events go to a stream as lines, there is no
// folder dialog and nothing can be dropped. Used by taldrove-cli.

#include <cstdio>
#include <mutex>

#include "app/shell_context.h"

namespace taldrove::shell {

class ConsoleShell final : public app::ShellContext,
                           public events::Events,
                           public std::enable_shared_from_this<ConsoleShell> {
 public:
  explicit ConsoleShell(std::FILE* out) : out_(out) {}
  std::shared_ptr<events::Events> events() override { return shared_from_this(); }
  void onFileDrop(app::DropHandler) override {}
  Result<std::string> chooseFolder(std::string_view) override;
  void emit(std::string_view name, std::string payloadJson) override;

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

}  // namespace taldrove::shell
