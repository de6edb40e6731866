#pragma once
// The launcher rig served by a web shell on loopback, as taldrove-web runs
// it: the shell answers on a thread of its own, the App starts with it.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "app/embedded_config.h"
#include "shell/bridge/embedded_page.h"
#include "shell/http/web_shell.h"
#include "support/launcher_rig.h"

namespace taldrove::testkit {

class ServedLauncher {
 public:
  ServedLauncher() = default;
  ServedLauncher(const ServedLauncher&) = delete;
  ServedLauncher& operator=(const ServedLauncher&) = delete;
  // The shell stops before the App goes.
  ~ServedLauncher() {
    if (shell) shell->stop();
    if (server_.joinable()) server_.join();
  }

  // Operations a test adds go in before this.
  ::testing::AssertionResult start(const shell::WebShell::Options& options = {}) {
    auto s = shell::WebShell::create(rig.ops(), bridge::embeddedPage(), options);
    if (!s) return ::testing::AssertionFailure() << "web shell: " << s.error().message();
    shell = *s;
    server_ = std::thread([this] { (void)shell->run(); });
    return rig.start(app::embeddedConfig(), shell);
  }

  LauncherRig rig;
  ScopedEnv home{"HOME", rig.home().path().c_str()};
  std::shared_ptr<shell::WebShell> shell;

 private:
  std::thread server_;
};

}  // namespace taldrove::testkit
