// taldrove-window-probe: the launcher's window with test operations, for the
// window test and the start-up benchmark. It prints one line per thing it
// observed on stdout:
//   FIRST-CALL <ns>  the page's first bound call reached the shell (CLOCK_REALTIME)
//   REPORT <text>    the page called ProbeReport (CALLED <op> <answer>: a
//                    call the page made for ProbePageCall was answered)
//   DROP <json>      the window handed dropped paths to the drop handler
//   ANSWER <op> <json> | ANSWER <op> ERROR <text>
//                    a call read from standard input ended (--commands)
// --real-page shows the launcher's own page instead of the probe page;
// --compositing turns WebKit's accelerated compositing on, --no-sandbox the
// web-process sandbox off (both for measurements).
// --browser-cache gives the web process WebKit's web-browser cache model.
// --page-dir DIR shows the page files in DIR (a built page, say a variant of
// frontend/dist under study) instead of a linked-in page.
// --commands runs the calls read from standard input, one a line as
// `<op> <json array of arguments>`, in order, as the page's calls run (on a
// thread that is not the window's): the test script decides when each
// happens relative to what it does to the window.

#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "core/json/write.h"
#include "core/launch/launch.h"
#include "core/platform/fs.h"
#include "core/text/number.h"
#include "shell/bridge/embedded_page.h"
#include "shell/gtk/window_shell.h"

namespace taldrove::bridge {
Page probePage();
}

using namespace taldrove;

namespace {

std::mutex outMutex;
void say(const std::string& line) {
  std::lock_guard lock(outMutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Passes everything through (all of it: what is not passed on would test
// ShellContext's defaults instead of the window) and reports each drop
// before the launcher's handler sees it.
class ObservingShell final : public app::ShellContext {
 public:
  explicit ObservingShell(std::shared_ptr<app::ShellContext> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<events::Events> events() override { return inner_->events(); }
  Result<std::string> chooseFolder(std::string_view title) override { return inner_->chooseFolder(title); }
  void gameStarted(std::string_view action) override { inner_->gameStarted(action); }
  void workFinished(std::string_view title, std::string_view body, std::string_view payloadJson) override {
    inner_->workFinished(title, body, payloadJson);
  }
  Result<void> openFolder(const std::string& path) override { return inner_->openFolder(path); }
  bool canOpenFolder() const override { return inner_->canOpenFolder(); }
  std::vector<std::string> facts() const override { return inner_->facts(); }
  void onFileDrop(app::DropHandler handler) override {
    inner_->onFileDrop([handler](std::vector<std::string> paths) {
      say("DROP " + json::encode(paths));
      handler(std::move(paths));
    });
  }

 private:
  std::shared_ptr<app::ShellContext> inner_;
};

// The files of DIR as a page; the strings live as long as the program.
bridge::Page pageFromDir(const std::filesystem::path& dir) {
  static std::deque<std::string> store;
  static std::vector<bridge::PageFile> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    auto bytes = platform::readFile(e.path().string());
    if (!bytes) continue;
    std::string& data = store.emplace_back(std::move(*bytes));
    std::string& url = store.emplace_back(1, '/');
    url += e.path().lexically_relative(dir).generic_string();
    files.push_back({url, data});
  }
  return bridge::Page(files);
}

// Runs each line of standard input as a call until it ends. Read without
// stdio: a reader blocked in stdio holds stdin's lock, and the fflush(nullptr)
// at exit would wait for it forever.
void runCommands(app::OperationTable& ops) {
  std::string pending;
  std::array<char, 4096> buf{};
  for (;;) {
    auto nl = pending.find('\n');
    if (nl == std::string::npos) {
      ssize_t n = ::read(0, buf.data(), buf.size());
      if (n <= 0) return;
      pending.append(buf.data(), static_cast<size_t>(n));
      continue;
    }
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    auto space = line.find(' ');
    std::string op = line.substr(0, space);
    std::string args = space == std::string::npos ? "[]" : line.substr(space + 1);
    auto r = ops.call(op, args);
    say("ANSWER " + op + " " + (r ? *r : "ERROR " + r.error().message()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool realPage = false, compositing = false, sandbox = true, browserCache = false, commands = false;
  const char* pageDir = nullptr;
  for (int i = 1; i < argc; ++i) {
    realPage |= std::strcmp(argv[i], "--real-page") == 0;
    compositing |= std::strcmp(argv[i], "--compositing") == 0;
    sandbox &= std::strcmp(argv[i], "--no-sandbox") != 0;
    browserCache |= std::strcmp(argv[i], "--browser-cache") == 0;
    commands |= std::strcmp(argv[i], "--commands") == 0;
    if (std::strcmp(argv[i], "--page-dir") == 0 && i + 1 < argc) pageDir = argv[++i];
  }
  config::setEmbedded(app::embeddedConfig());
  app::App launcher;
  app::OperationTable ops(launcher);
  ops.add("ProbeReport", {app::Arg::text}, [](app::App&, const app::Args& a) -> Result<std::string> {
    say("REPORT " + a.text(0));
    return app::nullResult();
  });
  // One thread sends a numbered series, as a download worker would.
  ops.add("ProbeEmit", {app::Arg::text}, [](app::App& a, const app::Args& args) -> Result<std::string> {
    auto n = text::parseNumber<int>(args.text(0));
    if (!n) return fail("ProbeEmit: not a count: " + args.text(0));
    auto sink = a.shell().events();
    for (int i = 0; i < *n; ++i) sink->emit("probe:tick", "{\"i\":" + std::to_string(i) + "}");
    return app::nullResult();
  });
  // Long work tells the player it ended after ten seconds; a test sets less.
  ops.add("ProbeNotifyAfter", {app::Arg::text}, [](app::App& a, const app::Args& args) -> Result<std::string> {
    auto ms = text::parseNumber<int64_t>(args.text(0));
    if (!ms) return fail("ProbeNotifyAfter: not milliseconds: " + args.text(0));
    a.setNotifyAfter(std::chrono::milliseconds(*ms));
    return app::nullResult();
  });
  // The game starts from FOLDER as Play starts it once its checks have
  // passed (they need an installed realm, which the App's tests cover).
  ops.add("ProbeStartGame", {app::Arg::text}, [](app::App& a, const app::Args& args) -> Result<std::string> {
    a.gameStarted(TRY(launch::run(args.text(0))).pid);
    return app::nullResult();
  });
  // The page makes the call OP with the arguments ARGS (a JSON array) through
  // the bridge, as it makes the player's: its answer returns to the page
  // after whatever the call asked of the window.
  ops.add("ProbePageCall", {app::Arg::text, app::Arg::text},
          [](app::App& a, const app::Args& args) -> Result<std::string> {
            json::Writer w;
            w.beginObject().member("op", args.text(0)).member("args", args.text(1)).endObject();
            a.shell().events()->emit("probe:call", w.take());
            return app::nullResult();
          });
  if (commands) std::thread([&ops] { runCommands(ops); }).detach();

  std::string title = "Kestrune";
  if (auto cfg = config::load()) title = cfg->branding.windowTitle;
  std::atomic<bool> first = true;
  shell::WindowOptions options{
      .title = title,
      .page = pageDir    ? pageFromDir(pageDir)
              : realPage ? bridge::embeddedPage()
                         : bridge::probePage(),
      .acceleratedCompositing = compositing,
      .sandbox = sandbox,
      .browserCacheModel = browserCache,
      .onCall =
          [&first](std::string_view) {
            if (!first.exchange(false)) return;
            timespec ts{};
            clock_gettime(CLOCK_REALTIME, &ts);
            say("FIRST-CALL " + std::to_string(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec));
          },
  };
  auto r = shell::runWindow(launcher, ops, std::move(options), [](std::shared_ptr<app::ShellContext> s) {
    return std::make_shared<ObservingShell>(std::move(s));
  });
  if (!r) std::fprintf(stderr, "Error: %s\n", r.error().message().c_str());
  std::fflush(nullptr);
  std::_Exit(0);
}
