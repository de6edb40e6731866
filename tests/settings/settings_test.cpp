// The player's settings through the operation table, the switch of the speed
// limit while a launcher-started game runs, and the support log.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/log/support_log.h"
#include "support/http_server.h"
#include "support/launcher_rig.h"
#include "support/recording_events.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaults =
    R"({"downloadLimitKBps":0,"downloadLimitWhilePlayingKBps":0,"onGameStart":"stay","notifications":false})";

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SettingsOps : public ::testing::Test {
 protected:
  LauncherRig rig_;
  void SetUp() override { ASSERT_TRUE(rig_.start(app::embeddedConfig())); }
  std::string settingsFile() const { return rig_.configHome() + "/Taldrove/settings.json"; }
  std::string logFile() const { return rig_.dataHome() + "/Taldrove/state/launcher.log"; }
};

// A stand-in game: a process of its own that runs until the test lets it end.
class StandInGame {
 public:
  StandInGame() {
    char sh[] = "/bin/sh", c[] = "-c", script[] = "while [ -e \"$0\" ]; do sleep 0.05; done";
    std::ofstream(flag_.path() + "/run") << "";
    std::string flag = flag_.path() + "/run";
    char* argv[] = {sh, c, script, flag.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  }
  ~StandInGame() {
    quit();
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  void quit() { fs::remove(flag_.path() + "/run"); }
  long pid() const { return pid_; }

 private:
  TempDir flag_;
  pid_t pid_ = 0;
};

// KiB/s that two connections of the App's downloader receive together over `span`.
double downloaderRate(app::App& app, const std::string& url, std::chrono::milliseconds span) {
  Context ctx = Context().withCancel();
  std::atomic<int64_t> got{0};
  std::vector<std::thread> conns;
  for (int i = 0; i < 2; ++i) {
    conns.emplace_back([&] {
      net::Request req;
      req.url = url;
      (void)app.downloader().httpClient().stream(ctx, req, {nullptr, [&](std::string_view b) -> Result<void> {
                                                              got += static_cast<int64_t>(b.size());
                                                              return {};
                                                            }});
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int64_t before = got.load();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int64_t bytes = got.load() - before;
  ctx.cancel();
  for (auto& t : conns) t.join();
  return static_cast<double>(bytes) / 1024 / secs;
}

}  // namespace

TEST_F(SettingsOps, ChangesAreCheckedKeptAndAnnounced) {
  EXPECT_EQ(rig_.call("GetSettings", "[]"), kDefaults);
  EXPECT_FALSE(fs::exists(settingsFile()));

  // Only the named keys change; a key in another case is the same key.
  std::string want =
      R"({"downloadLimitKBps":512,"downloadLimitWhilePlayingKBps":0,"onGameStart":"minimize","notifications":false})";
  EXPECT_EQ(rig_.call("SetSettings", R"([{"downloadlimitkbps":512,"onGameStart":"minimize"}])"), want);
  EXPECT_EQ(rig_.call("GetSettings", "[]"), want);
  auto changed = rig_.shell().recorded().named("settings:changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, want);
  EXPECT_EQ(rig_.app().speedLimit()->rate(), 512 * 1024);
  EXPECT_EQ(fs::status(settingsFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Refused whole: nothing changes on disk, in memory or on the page.
  const std::string onDisk = slurp(settingsFile());
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"([{"downloadLimitKBps":1,"theme":"dark"}])", "settings: unknown setting \"theme\""},
      {R"([{"downloadLimitKBps":-1}])", "settings: setting \"downloadLimitKBps\" must be between 0 (no limit) and"},
      {R"([{"downloadLimitKBps":1.5}])", "settings: setting \"downloadLimitKBps\" must be a whole number"},
      {R"([{"downloadLimitWhilePlayingKBps":"100"}])", "settings: setting \"downloadLimitWhilePlayingKBps\" must be"},
      {R"([{"downloadLimitKBps":99999999999}])", "settings: setting \"downloadLimitKBps\" must be between"},
      {R"([{"onGameStart":"hide"}])", "settings: setting \"onGameStart\" must be \"stay\", \"minimize\" or \"close\""},
      {R"([{"notifications":1}])", "settings: setting \"notifications\" must be true or false"},
      {R"([[1]])", "SetSettings: argument 1 must be an object"},
  };
  for (const auto& c : cases) {
    std::string got = rig_.call("SetSettings", c.args);
    EXPECT_TRUE(got.starts_with(std::string("error: ") + c.error)) << c.args << " -> " << got;
  }
  EXPECT_EQ(slurp(settingsFile()), onDisk);
  EXPECT_EQ(rig_.call("GetSettings", "[]"), want);
  EXPECT_EQ(rig_.shell().recorded().named("settings:changed").size(), 1u);

  // The next run starts with them, the speed limit included.
  ASSERT_TRUE(rig_.restart(app::embeddedConfig()));
  EXPECT_EQ(rig_.call("GetSettings", "[]"), want);
  EXPECT_EQ(rig_.app().speedLimit()->rate(), 512 * 1024);
}

TEST_F(SettingsOps, AnUnreadableFileLeavesTheDefaultsUntilTheNextChange) {
  rig_.stop();
  fs::create_directories(fs::path(settingsFile()).parent_path());
  std::ofstream(settingsFile()) << R"({"downloadLimitKBps": "fast"})";
  ASSERT_TRUE(rig_.restart(app::embeddedConfig()));
  EXPECT_EQ(rig_.call("GetSettings", "[]"), kDefaults);
  EXPECT_NE(slurp(logFile()).find("settings ignored"), std::string::npos);
  EXPECT_EQ(slurp(settingsFile()), R"({"downloadLimitKBps": "fast"})");  // kept until replaced
  EXPECT_EQ(rig_.call("SetSettings", R"([{"notifications":true}])"),
            R"({"downloadLimitKBps":0,"downloadLimitWhilePlayingKBps":0,"onGameStart":"stay","notifications":true})");
}

// While a game the launcher started runs, its own limit applies (0: the
// general one); when the game ends the general limit is back. The window is
// told what the player chose.
TEST_F(SettingsOps, TheLimitWhilePlayingFollowsTheGame) {
  ASSERT_EQ(rig_.call("SetSettings",
                      R"([{"downloadLimitKBps":2048,"downloadLimitWhilePlayingKBps":256,"onGameStart":"minimize"}])")
                .substr(0, 1),
            "{");
  auto& app = rig_.app();
  {
    StandInGame game;
    app.gameStarted(game.pid());
    EXPECT_TRUE(app.playing());
    EXPECT_EQ(app.speedLimit()->rate(), 256 * 1024);
    EXPECT_EQ(rig_.shell().gameActions(), std::vector<std::string>{"minimize"});

    // A change while playing applies the playing value at once.
    rig_.call("SetSettings", R"([{"downloadLimitWhilePlayingKBps":0}])");
    EXPECT_EQ(app.speedLimit()->rate(), 2048 * 1024);
    rig_.call("SetSettings", R"([{"downloadLimitWhilePlayingKBps":128,"onGameStart":"stay"}])");
    EXPECT_EQ(app.speedLimit()->rate(), 128 * 1024);

    // Measured: the App's downloads keep to it while the game runs.
    HttpServer srv;
    srv.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        static const std::string kBlock(16 * 1024, 'x');
        return sink.write(kBlock.data(), kBlock.size());
      });
    });
    srv.start();
    EXPECT_NEAR(downloaderRate(app, srv.url("/endless"), std::chrono::seconds(3)), 128, 128 * 0.15);

    game.quit();
    EXPECT_TRUE(waitFor([&] { return !app.playing(); }));
    EXPECT_EQ(app.speedLimit()->rate(), 2048 * 1024);
  }
  // "stay" asks nothing of the window.
  StandInGame second;
  app.gameStarted(second.pid());
  EXPECT_EQ(rig_.shell().gameActions().size(), 1u);
}

// The log: facts at start-up, a line at each operation's start and end, and
// never the web shell's token, a password or an e-mail address.
TEST_F(SettingsOps, TheSupportLogRecordsOperationsWithoutSecrets) {
  const std::string token = "t0k3n-5ecret-value";
  rig_.app().keepOutOfLog(token);

  rig_.call("ValidateInstall", json::encode(std::vector<std::string>{"/games/" + token + "/wow"}));
  // The account form's password and e-mail address reach no line either.
  rig_.call("RegisterAccount", R"(["player1","Hunter2-password","player@example.org"])");
  rig_.call("SyncServer", R"(["taldrove",false])");
  rig_.call("GetServers", "[]");  // quiet when it works

  std::string log = slurp(logFile());
  for (const char* fact : {"start-up: version: ", "start-up: profiles folder: ", "start-up: state folder: ",
                           "start-up: config folder: ", "start-up: settings: "}) {
    EXPECT_NE(log.find(fact), std::string::npos) << fact;
  }
  EXPECT_NE(log.find("start SyncServer realm=taldrove\n"), std::string::npos) << log;
  EXPECT_NE(log.find("end SyncServer realm=taldrove took "), std::string::npos) << log;
  EXPECT_NE(log.find(" failed ["), std::string::npos) << log;
  EXPECT_NE(log.find("; received "), std::string::npos) << log;
  EXPECT_NE(log.find("end RegisterAccount took "), std::string::npos) << log;
  EXPECT_NE(log.find("end ValidateInstall took "), std::string::npos) << log;
  // Whatever text carries the token (an address, a path) loses it.
  EXPECT_EQ(rig_.app().supportLog()->redact("GET /games/" + token + "/wow"), "GET /games/[redacted]/wow");
  EXPECT_EQ(log.find("GetServers"), std::string::npos);
  for (const char* secret : {"t0k3n-5ecret-value", "Hunter2-password", "player@example.org"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  }

  // Diagnostics: the facts and the last lines, filtered alike.
  auto diag = rig_.ops().call("GetDiagnostics", "[]");
  ASSERT_TRUE(diag);
  EXPECT_NE(diag->find("\"logFolder\":" + json::encode(rig_.dataHome() + "/Taldrove/state")), std::string::npos);
  EXPECT_NE(diag->find("\"canOpenLogFolder\":false"), std::string::npos);
  EXPECT_NE(diag->find("end SyncServer"), std::string::npos);
  EXPECT_EQ(diag->find("t0k3n-5ecret-value"), std::string::npos);
  EXPECT_EQ(rig_.call("OpenLogFolder", "[]"), "error: opening a folder is only possible in the launcher's window");
}

TEST(SupportLog, RedactsSecretsAndForgesNoLines) {
  TempDir dir;
  auto log = *log::SupportLog::open(dir.path());
  log->addSecret("abcd1234");
  log->addSecret("ab");  // too short to hide without blanking words
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"GET http://127.0.0.1/bridge?token=abc&x=1", "GET http://127.0.0.1/bridge?token=[redacted]&x=1"},
      {"POST body: user=a&password=hunter2&email=x", "POST body: user=a&password=[redacted]&email=[redacted]"},
      {"mail Some.One+tag@mail.example.org failed", "mail [e-mail] failed"},
      {"user@localhost and a@b", "user@localhost and a@b"},
      {"key abcd1234abcd1234 about", "key [redacted][redacted] about"},
      {"line one\nFAKE line two\r", "line one FAKE line two "},
      {"notoken=1 mytoken=2", "notoken=1 mytoken=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(log->redact(c.in), c.out) << c.in;
}

TEST(SupportLog, TurnsOverAndStaysBounded) {
  TempDir dir;
  auto log = *log::SupportLog::open(dir.path(), {.maxBytes = 2000, .keep = 3});
  for (int i = 0; i < 200; ++i) log->write("line " + std::to_string(i) + std::string(40, '.'));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    names.push_back(e.path().filename());
    EXPECT_LE(fs::file_size(e.path()), 2000u) << e.path();
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"launcher.1.log", "launcher.2.log", "launcher.log"}));
  auto last = log->lastLines(50);
  ASSERT_EQ(last.size(), 50u);  // more than one file holds
  EXPECT_TRUE(last.back().ends_with(" line 199" + std::string(40, '.')));
  EXPECT_TRUE(last.front().ends_with(" line 150" + std::string(40, '.')));

  // A link planted in the log's place is not written through.
  TempDir other;
  fs::remove(dir / "launcher.log");
  fs::create_symlink(other / "victim", dir / "launcher.log");
  EXPECT_FALSE(log::SupportLog::open(dir.path()));
  EXPECT_FALSE(fs::exists(other / "victim"));
}

// Long work tells the player it ended ("work:finished", which the web page
// turns into a browser notification and a window into the desktop's), only
// when they asked for notifications, and only for the long work that
// downloads. The ten seconds are shortened here to keep the test quick.
TEST_F(SettingsOps, LongWorkEndingNotifiesOnlyWhenAskedFor) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    bool notifications;
    milliseconds after;
    const char* op;
    const char* args;
    bool notified;
  };
  // The embedded realm's manifest address leads nowhere here: the sync fails,
  // which is worth telling as much as a success.
  const Case cases[] = {
      {"long sync, notifications on", true, milliseconds(0), "SyncServer", R"(["taldrove",false])", true},
      {"short sync", true, milliseconds(3'600'000), "SyncServer", R"(["taldrove",false])", false},
      {"notifications off", false, milliseconds(0), "SyncServer", R"(["taldrove",false])", false},
      {"not work that downloads", true, milliseconds(0), "ValidateInstall", R"(["/nowhere"])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(
        rig_.call("SetSettings", std::string(R"([{"notifications":)") + (c.notifications ? "true" : "false") + "}]")
            .substr(0, 1),
        "{");
    rig_.app().setNotifyAfter(c.after);
    rig_.shell().recorded().clear();
    rig_.call(c.op, c.args);
    auto sent = rig_.shell().recorded().named("work:finished");
    ASSERT_EQ(sent.size(), c.notified ? 1u : 0u);
    if (!c.notified) continue;
    auto p = json::parse(sent[0].payload).value();
    EXPECT_EQ(p.member("operation")->text(), "SyncServer");
    EXPECT_EQ(p.member("serverId")->text(), "taldrove");
    EXPECT_EQ(p.member("title")->text(), "Sync failed");
    EXPECT_FALSE(p.member("ok")->asBool());
    // The realm's name and why it failed.
    EXPECT_TRUE(p.member("body")->text().starts_with(rig_.app().findServer("taldrove").value()->name + ": "))
        << p.member("body")->text();
  }
}
