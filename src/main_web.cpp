// taldrove-web: the launcher served to a browser on 127.0.0.1 — the same App,
// operations and page as the window, for page tests and development.
// Prints http://127.0.0.1:PORT/?token=TOKEN as its first line on stdout; the
// port comes from TALDROVE_WEB_PORT, else an ephemeral one. Stops on SIGINT
// or SIGTERM.

#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signals, which <csignal> does not declare

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "shell/bridge/embedded_page.h"
#include "shell/http/web_shell.h"

using namespace taldrove;

static Result<int> portFromEnvironment() {
  const char* v = std::getenv("TALDROVE_WEB_PORT");
  if (!v || !*v) return 0;
  int port = 0;
  auto [end, ec] = std::from_chars(v, v + std::strlen(v), port);
  if (ec != std::errc() || *end != '\0' || port < 1 || port > 65535) {
    return fail("TALDROVE_WEB_PORT: " + quote(v) + " is not a port number (1-65535)");
  }
  return port;
}

static int failed(const Error& e) {
  std::fprintf(stderr, "Error: %s\n", e.message().c_str());
  return 1;
}

int main() {
  // Signals are taken by one thread with sigwait; every thread started from
  // here on inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  config::setEmbedded(app::embeddedConfig());
  app::App launcher;
  app::OperationTable ops(launcher);

  auto port = portFromEnvironment();
  if (!port) return failed(port.error());
  auto shell = shell::WebShell::create(ops, bridge::embeddedPage(), {.port = *port, .token = {}, .limits = {}});
  if (!shell) return failed(shell.error());

  launcher.keepOutOfLog((*shell)->token());
  std::printf("%s\n", (*shell)->url().c_str());
  std::fflush(stdout);

  std::thread([&launcher, s = *shell] {
    if (auto r = launcher.startup(s); !r) std::fprintf(stderr, "Error: start-up: %s\n", r.error().message().c_str());
  }).detach();

  std::thread([&stopSignals, s = *shell] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    s->stop();
  }).detach();

  auto r = (*shell)->run();
  std::fflush(stdout);
  // Operations still running (downloads, the update check) are abandoned where
  // they stand, as when the window closes.
  std::_Exit(r ? 0 : failed(r.error()));
}
