#pragma once
// A launcher as a shell runs it, for the tests of bound operations: a private
// data folder, a fake shell that records events and answers folder dialogs,
// the App and its operation table. Tests add their servers and files beside it.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/operations.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"

namespace taldrove::testkit {

class LauncherRig {
 public:
  LauncherRig();
  ~LauncherRig();
  LauncherRig(const LauncherRig&) = delete;
  LauncherRig& operator=(const LauncherRig&) = delete;

  // Makes `configDoc` the embedded configuration and starts the App with the
  // fake shell, or with `shell` when one is given (the web shell's tests).
  ::testing::AssertionResult start(std::string_view configDoc, std::shared_ptr<app::ShellContext> shell = nullptr);
  // Ends the App as the program's exit does: its update check is stopped and
  // waited for. Only the data folder and the shell remain.
  void stop();
  // A new App, operation table and fake shell over the same data folder, as
  // the program's next run.
  ::testing::AssertionResult restart(std::string_view configDoc);

  app::App& app() const { return *app_; }
  app::OperationTable& ops() const { return *ops_; }
  FakeShell& shell() const { return *shell_; }
  const std::shared_ptr<FakeShell>& fakeShell() const { return shell_; }

  // A scratch folder for the test's own files; the data folder is inside it.
  const TempDir& home() const { return home_; }
  // XDG_DATA_HOME while the rig lives.
  std::string dataHome() const { return home_ / "data"; }
  // XDG_CONFIG_HOME while the rig lives.
  std::string configHome() const { return home_ / "config"; }

  // The answer of one call, or "error: " and the error's message.
  std::string call(std::string_view op, std::string_view argsJson) const;
  // The texts of the "status:message" events so far.
  std::vector<std::string> statusLines() const;

 private:
  TempDir home_;
  ScopedEnv data_;
  ScopedEnv config_;
  std::shared_ptr<FakeShell> shell_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<app::OperationTable> ops_;
};

// A JSON array of the strings `items`: the arguments of a call.
std::string jsonArgs(std::initializer_list<std::string> items);

}  // namespace taldrove::testkit
