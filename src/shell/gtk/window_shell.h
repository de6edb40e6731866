#pragma once
// The desktop window: GTK 3 and WebKitGTK hosting the embedded page, with the
// bridge, file drops, the folder dialog and links to the default browser.
// Threads: GTK and WebKit are touched only on the GTK thread; bound calls,
// start-up and drops run on tasks of their own and reach the GTK thread
// through one FIFO queue.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/operations.h"
#include "app/shell_context.h"
#include "shell/bridge/page.h"

namespace taldrove::shell {

struct WindowOptions {
  std::string title;
  int width = 1100;
  int height = 720;
  bridge::Page page;
  // Off: see bench/startup for what it costs. On only to measure it again.
  bool acceleratedCompositing = false;
  // WebKit's web-process sandbox (bubblewrap), where this system can run it.
  // Off only to measure what it costs.
  bool sandbox = true;
  // The web process's cache model. The page is one local document, so WebKit's
  // document-viewer model (small memory cache, no page cache) is the fitting
  // one; the browser model only to measure it again.
  bool browserCacheModel = false;
  // Sees each bound call's name on the GTK thread before it runs; empty in
  // the launcher, used by the start-up measurement.
  std::function<void(std::string_view op)> onCall;
};

// Opens the window on the page, starts App start-up once the window and web
// view exist, and runs until the window closes. A fatal start-up failure is
// shown in a message dialog, after which the window closes and this returns
// success. Fails only when the shell itself cannot run (no display).
Result<void> runWindow(app::App& app, app::OperationTable& ops, WindowOptions options);

// As runWindow, but start-up receives `wrap(shell)` instead of the window's
// own shell context (tests observe drops through it).
using ShellWrapper = std::function<std::shared_ptr<app::ShellContext>(std::shared_ptr<app::ShellContext>)>;
Result<void> runWindow(app::App& app, app::OperationTable& ops, WindowOptions options, const ShellWrapper& wrap);

}  // namespace taldrove::shell
