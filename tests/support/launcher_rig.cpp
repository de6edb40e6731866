/*
 * Drives an App through its operation table the way a shell would. The constructor points the XDG
 * folders into a scratch folder and builds App and table; start() then sets the configuration and
 * starts the App. call() returns answers as text, while statusLines() reads what the App emitted
 * through the fake shell.
 */
#include "support/launcher_rig.h"

#include "core/config/config.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace taldrove::testkit {

// Members initialise in declaration order: both environment overrides are in place before the App
// is constructed.
LauncherRig::LauncherRig()
    : data_("XDG_DATA_HOME", (home_ / "data").c_str()),
      config_("XDG_CONFIG_HOME", (home_ / "config").c_str()),
      shell_(std::make_shared<FakeShell>()),
      app_(std::make_unique<app::App>()),
      ops_(std::make_unique<app::OperationTable>(*app_)) {}

// The table refers to the App, and the App's update check may still emit
// through the shell: they go first, in that order.
LauncherRig::~LauncherRig() { stop(); }

void LauncherRig::stop() {
  ops_.reset();
  app_.reset();
}

::testing::AssertionResult LauncherRig::start(std::string_view configDoc, std::shared_ptr<app::ShellContext> shell) {
  config::setEmbedded(configDoc);
  // A shell passed in does not replace shell_, so statusLines() still reads the rig's own fake.
  auto r = app_->startup(shell ? std::move(shell) : shell_);
  if (!r) return ::testing::AssertionFailure() << "start-up: " << r.error().message();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult LauncherRig::restart(std::string_view configDoc) {
  // The old App must be gone before another one uses the same data folder.
  stop();
  app_ = std::make_unique<app::App>();
  ops_ = std::make_unique<app::OperationTable>(*app_);
  // Events recorded before the restart go with the old shell, so statusLines() starts empty again.
  shell_ = std::make_shared<FakeShell>();
  return start(configDoc);
}

std::string LauncherRig::call(std::string_view op, std::string_view argsJson) const {
  auto r = ops_->call(op, argsJson);
  return r ? *r : "error: " + r.error().message();
}

std::vector<std::string> LauncherRig::statusLines() const {
  std::vector<std::string> out;
  for (const auto& e : shell_->recorded().named("status:message")) {
    auto v = json::parse(e.payload);
    // A payload that does not parse is kept raw, so the test still sees it.
    out.push_back(v ? v->text() : e.payload);
  }
  return out;
}

std::string jsonArgs(std::initializer_list<std::string> items) {
  std::string out = "[";
  // A size above 1 means an item already follows the bracket: "a" and "b" give ["a","b"], no items
  // give [].
  for (const auto& i : items) out += (out.size() > 1 ? "," : "") + json::encode(i);
  return out + "]";
}

}  // namespace taldrove::testkit
