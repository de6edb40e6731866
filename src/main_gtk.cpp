// taldrove: the launcher's desktop window on Linux (GTK 3 + WebKitGTK).

#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "shell/bridge/embedded_page.h"
#include "shell/gtk/window_shell.h"

using namespace taldrove;

int main() {
  config::setEmbedded(app::embeddedConfig());
  app::App launcher;
  app::OperationTable ops(launcher);

  // The configuration is loaded here only for the title; start-up loads it
  // again and reports a failure itself.
  std::string title = "Kestrune";
  if (auto cfg = config::load()) title = cfg->branding.windowTitle;

  auto r = shell::runWindow(
      launcher, ops,
      {.title = title, .page = bridge::embeddedPage(), .acceleratedCompositing = false, .sandbox = true, .onCall = {}});
  if (!r) std::fprintf(stderr, "Error: %s\n", r.error().message().c_str());
  std::fflush(nullptr);
  // Closing the window ends the launcher: running downloads and the update
  // check are abandoned where they stand, so nothing is torn down under them.
  std::_Exit(0);
}
