// The web shell's protocol against a real App on loopback: tokens, origins,
// calls, events, drops, dialogs and bad requests.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "served_launcher.h"
#include "shell/bridge/embedded_page.h"
#include "shell/http/web_shell.h"
#include "support/fake_install.h"
#include "support/launcher_rig.h"
#include "support/numbers.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using namespace taldrove;
using namespace taldrove::testkit;

namespace {

json::Value parsed(const std::string& body) {
  auto v = json::parse(body);
  EXPECT_TRUE(v.has_value()) << body;
  return v ? *v : json::Value();
}

// Reads one event stream on a thread of its own until the shell closes it.
class EventReader {
 public:
  EventReader(int port, std::string token) {
    thread_ = std::thread([this, port, token] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(std::chrono::seconds(30));
      c.Get("/bridge/events", {{"X-Launcher-Token", token}}, [&](const char* data, size_t n) {
        std::lock_guard lock(mutex_);
        text_.append(data, n);
        return !done_;
      });
    });
  }
  // Normally the shell has closed the stream by now; after a failed
  // assertion the next keep-alive ends it.
  ~EventReader() {
    done_ = true;
    thread_.join();
  }
  bool connected() const { return text().starts_with(": connected\n\n"); }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Each complete frame's fields ("id", "event", "data"), comments and the
  // replayed states (frames with neither id nor name) left out.
  std::vector<std::map<std::string, std::string>> frames() const {
    auto all = allFrames();
    std::erase_if(all, [](const auto& f) { return !f.contains("id") && !f.contains("event"); });
    return all;
  }
  // The JSON of each state a connecting page is sent before any new event.
  std::vector<std::string> replayed() const {
    std::vector<std::string> out;
    for (auto& f : allFrames()) {
      if (!f.contains("id") && !f.contains("event")) out.push_back(f["data"]);
    }
    return out;
  }
  std::vector<std::map<std::string, std::string>> allFrames() const {
    std::vector<std::map<std::string, std::string>> out;
    std::string t = text();
    for (size_t pos = 0, end; (end = t.find("\n\n", pos)) != std::string::npos; pos = end + 2) {
      std::map<std::string, std::string> f;
      std::string frame = t.substr(pos, end - pos);
      for (size_t at = 0; at <= frame.size();) {
        size_t nl = std::min(frame.find('\n', at), frame.size());
        std::string line = frame.substr(at, nl - at);
        if (auto colon = line.find(": "); !line.starts_with(":") && colon != std::string::npos) {
          f[line.substr(0, colon)] = line.substr(colon + 2);
        }
        at = nl + 1;
      }
      if (!f.empty()) out.push_back(std::move(f));
    }
    return out;
  }
  // The JSON of every event so far (the stream's own hello left out).
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& f : frames()) {
      if (!f.contains("event")) out.push_back(f["data"]);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

class WebShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One thread sends a numbered series of events, as a download worker would.
    ops_.add("TestEmitSeries", {app::Arg::text}, [](app::App& a, const app::Args& args) -> Result<std::string> {
      int n = testkit::numberIn<int>(args.text(0));
      auto sink = a.shell().events();
      for (int i = 0; i < n; ++i) sink->emit("test:tick", "{\"i\":" + std::to_string(i) + "}");
      return app::nullResult();
    });
    ASSERT_TRUE(served_.start());
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", shell_->port());
    c.set_read_timeout(std::chrono::seconds(30));
    return c;
  }
  httplib::Headers auth() const { return {{"X-Launcher-Token", shell_->token()}}; }
  httplib::Result post(const std::string& path, const std::string& body) {
    return client().Post(path, auth(), body, "application/json");
  }
  // The answer of one bound call through the protocol.
  json::Value call(const std::string& op, const std::string& argsJson) {
    auto r = post("/bridge/call", "{\"op\":" + json::encode(op) + ",\"args\":" + argsJson + "}");
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 200) << r->body;
    return parsed(r->body);
  }

  ServedLauncher served_;
  app::OperationTable& ops_ = served_.rig.ops();
  std::shared_ptr<shell::WebShell>& shell_ = served_.shell;
};

TEST_F(WebShellTest, BridgeRequestsNeedTheTokenInTheHeaderOrQueryAndTheirOwnOrigin) {
  std::string wrong(shell_->token().size(), '0');
  std::string token = shell_->token();
  std::string origin = shell_->origin();
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  std::vector<Case> cases = {
      {"no token", "/bridge/events", {}, 403},
      {"wrong token in the query", "/bridge/events?token=" + wrong, {}, 403},
      {"wrong token in the header", "/bridge/events", {{"X-Launcher-Token", wrong}}, 403},
      {"token prefix", "/bridge/events?token=" + token.substr(0, 16), {}, 403},
      // A browser sends cookies to every port of a host: they carry no right.
      {"token in a cookie", "/bridge/events", {{"Cookie", "taldrove_token=" + token}}, 403},
      {"token in the path", "/bridge/events/" + token, {}, 403},
      {"other origin", "/bridge/events", {{"X-Launcher-Token", token}, {"Origin", "http://evil.example"}}, 403},
      {"other port", "/bridge/events", {{"X-Launcher-Token", token}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"null origin", "/bridge/events", {{"X-Launcher-Token", token}, {"Origin", "null"}}, 403},
      {"other origin, static file", "/", {{"Origin", "http://127.0.0.1:1"}}, 403},
  };
  for (const auto& c : cases) {
    auto r = client().Get(c.path, c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_FALSE(r->has_header("Set-Cookie")) << c.what;
  }
  // A refused call runs nothing, whichever way the token is missing.
  EventReader events(shell_->port(), token);
  ASSERT_TRUE(waitFor([&] { return events.connected(); }));
  for (const httplib::Headers& h :
       std::vector<httplib::Headers>{{{"Origin", "http://evil.example"}, {"X-Launcher-Token", token}},
                                     {{"Cookie", "taldrove_token=" + token}},
                                     {}}) {
    auto r = client().Post("/bridge/call", h, R"({"op":"TestEmitSeries","args":["1"]})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(parsed(r->body).member("error")->text().substr(0, 10), "forbidden:");
  }
  // Programs may give the token as ?token= or as the header, on every route.
  for (const auto& [path, headers] : std::vector<std::pair<std::string, httplib::Headers>>{
           {"/bridge/call?token=" + token, {}}, {"/bridge/call", {{"X-Launcher-Token", token}, {"Origin", origin}}}}) {
    auto r = client().Post(path, headers, R"({"op":"TestEmitSeries","args":["1"]})", "application/json");
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
  }
  ASSERT_TRUE(waitFor([&] { return events.messages().size() == 2; }));
  shell_->stop();
}

TEST_F(WebShellTest, ThePageIsServedWithoutTheTokenNeverHoldsItAndCannotBeFramed) {
  for (const std::string& path :
       std::vector<std::string>{"/", "/?token=" + shell_->token(), "/__launcher/bridge.js", "/bridge/call"}) {
    bool bridge = path.starts_with("/bridge/");
    auto r = bridge ? client().Post(path, "{}", "application/json") : client().Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, bridge ? 403 : 200) << path;
    EXPECT_EQ(r->body.find(shell_->token()), std::string::npos) << path;
    EXPECT_FALSE(r->has_header("Set-Cookie")) << path;
    // Every answer, refusals included.
    EXPECT_EQ(r->get_header_value("X-Frame-Options"), "DENY") << path;
    EXPECT_EQ(r->get_header_value("Content-Security-Policy"), bridge::contentSecurityPolicy()) << path;
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer") << path;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << path;
  }
  std::string csp(bridge::contentSecurityPolicy());
  for (const char* directive : {"frame-ancestors 'none'", "script-src 'self';", "connect-src 'self';"}) {
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  }

  auto r = client().Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r->body.find("<script src=\"/__launcher/bridge.js\"></script>"), std::string::npos);

  auto js = client().Get("/__launcher/bridge.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(js->body.find("window.launcher"), std::string::npos);

  // Every embedded file is served with its type; unknown paths are 404.
  for (const auto& f : bridge::embeddedPage().files()) {
    auto got = client().Get(std::string(f.path));
    ASSERT_TRUE(got) << f.path;
    EXPECT_EQ(got->status, 200) << f.path;
    EXPECT_EQ(got->get_header_value("Content-Type"), bridge::mimeType(f.path)) << f.path;
  }
  auto missing = client().Get("/assets/nothing-here.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(WebShellTest, CallsAnswerWithTheResultOrTheErrorText) {
  auto branding = call("GetBranding", "[]");
  ASSERT_NE(branding.member("result"), nullptr);
  EXPECT_EQ(branding.member("result")->member("windowTitle")->text(), "Taldrove Launcher");

  EXPECT_EQ(call("Nope", "[]").member("error")->text(), "unknown operation \"Nope\"");
  EXPECT_EQ(call("Nope", "[]").member("kind")->text(), "invalid-argument");
  EXPECT_EQ(call("ValidateInstall", "[1]").member("error")->text(), "ValidateInstall: argument 1 must be a string");
  EXPECT_EQ(call("ValidateInstall", "[]").member("error")->text(), "ValidateInstall: expected 1 argument, got 0");
  auto invalid = call("ValidateInstall", json::encode(std::vector<std::string>{served_.rig.home() / "nothing"}));
  ASSERT_NE(invalid.member("error"), nullptr);
  EXPECT_NE(invalid.member("error")->text().find("not a valid WoW 3.3.5 install"), std::string::npos);
}

TEST_F(WebShellTest, BadRequestsGetAClearErrorAndRunNothing) {
  EventReader events(shell_->port(), shell_->token());
  ASSERT_TRUE(waitFor([&] { return events.connected(); }));
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    int status;
    std::string error;
  };
  std::vector<Case> cases = {
      {"malformed JSON", "/bridge/call", R"({"op":"TestEmitSeries","args":["1"])", 400, "malformed JSON"},
      {"not an object", "/bridge/call", R"(["TestEmitSeries"])", 400, "the request body must be a JSON object"},
      {"no op", "/bridge/call", R"({"args":["1"]})", 400, "a call needs \"op\""},
      {"args not a list", "/bridge/call", R"({"op":"TestEmitSeries","args":"1"})", 400,
       "arguments must be a JSON array"},
      {"drop without paths", "/bridge/drop", R"({"path":["/"]})", 400, "\"paths\" must be a list of strings"},
      {"drop of a number", "/bridge/drop", R"({"paths":[1]})", 400, "\"paths\" must be a list of strings"},
      {"dialog without answer", "/bridge/dialog", R"({"answer":null})", 400, "\"answer\" must be a string"},
  };
  for (const auto& c : cases) {
    auto r = post(c.path, c.body);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    auto answer = parsed(r->body);
    ASSERT_NE(answer.member("error"), nullptr) << c.what;
    EXPECT_NE(answer.member("error")->text().find(c.error), std::string::npos) << c.what << ": " << r->body;
  }
  // Nothing ran: no event, and a bad dialog request queued no answer.
  EXPECT_NE(call("BrowseForInstall", "[]").member("error")->text().find("no folder dialog available"),
            std::string::npos);
  EXPECT_TRUE(events.messages().empty()) << events.text();
  shell_->stop();
}

TEST_F(WebShellTest, EventsOfOneThreadArriveInOrder) {
  EventReader events(shell_->port(), shell_->token());
  ASSERT_TRUE(waitFor([&] { return events.connected(); }));
  constexpr int kCount = 500;
  EXPECT_NE(call("TestEmitSeries", "[\"500\"]").member("result"), nullptr);
  ASSERT_TRUE(waitFor([&] { return events.messages().size() == kCount; })) << events.messages().size();
  auto messages = events.messages();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(messages[static_cast<size_t>(i)],
              "{\"name\":\"test:tick\",\"payload\":{\"i\":" + std::to_string(i) + "}}");
  }
  shell_->stop();
}

// What lets the page see an operation's events before its answer: events are
// numbered, a stream starts by naming the last event before it, and an
// answer names the last event sent before it.
TEST_F(WebShellTest, AnswersNameTheLastEventBeforeThem) {
  EXPECT_NE(call("TestEmitSeries", "[\"3\"]").member("result"), nullptr);  // before the stream
  EventReader events(shell_->port(), shell_->token());
  ASSERT_TRUE(waitFor([&] { return !events.frames().empty(); }));
  auto hello = events.frames()[0];
  EXPECT_EQ(hello["event"], "hello");
  auto before = parsed(hello["data"]);
  ASSERT_NE(before.member("before"), nullptr) << hello["data"];
  int64_t first = testkit::numberIn<int64_t>(before.member("before")->text());
  EXPECT_GE(first, 3);

  auto r = post("/bridge/call", R"({"op":"TestEmitSeries","args":["4"]})");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_header("X-Launcher-Events"));
  EXPECT_EQ(testkit::numberIn<int64_t>(r->get_header_value("X-Launcher-Events")), first + 4);
  ASSERT_TRUE(waitFor([&] { return events.messages().size() == 4; }));
  auto frames = events.frames();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(frames[size_t(i) + 1]["id"], std::to_string(first + 1 + i));
  // A refused request ran nothing and names no event.
  auto refused = post("/bridge/call", "[]");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_FALSE(refused->has_header("X-Launcher-Events"));
  shell_->stop();
}

// A page that connects, or connects again, learns every realm's state at
// once, whether or not it was there when the state last changed.
TEST_F(WebShellTest, APageThatConnectsLearnsEveryRealmsState) {
  const auto& servers = served_.rig.app().getServers();
  auto check = [&](const EventReader& events) {
    ASSERT_TRUE(waitFor([&] { return events.replayed().size() == servers.size(); }));
    auto first = parsed(events.replayed()[0]);
    EXPECT_EQ(first.member("name")->text(), "realm:state");
    EXPECT_EQ(first.member("payload")->member("serverId")->text(), servers[0].id);
    EXPECT_EQ(first.member("payload")->member("state")->text(), "none");
  };
  EventReader page(shell_->port(), shell_->token());
  check(page);
  // The same page again after a reload, the first stream still open.
  EventReader reloaded(shell_->port(), shell_->token());
  check(reloaded);
  shell_->stop();
}

TEST_F(WebShellTest, DropsReachTheDropHandler) {
  EventReader events(shell_->port(), shell_->token());
  ASSERT_TRUE(waitFor([&] { return events.connected(); }));
  FakeInstall game;
  TempDir notAGame;
  // An empty drop and a folder that holds no game both say so.
  ASSERT_EQ(post("/bridge/drop", R"({"paths":[]})")->body, "{}");
  ASSERT_EQ(post("/bridge/drop", "{\"paths\":" + json::encode(std::vector<std::string>{notAGame.path()}) + "}")->body,
            "{}");
  ASSERT_TRUE(waitFor([&] { return events.messages().size() >= 2; }));
  ASSERT_EQ(post("/bridge/drop", "{\"paths\":" + json::encode(std::vector<std::string>{game.root()}) + "}")->body,
            "{}");
  ASSERT_TRUE(waitFor([&] { return events.messages().size() >= 3; }));
  auto m = events.messages();
  EXPECT_NE(m[0].find("\"name\":\"drop:error\""), std::string::npos) << m[0];
  EXPECT_NE(m[1].find("\"name\":\"drop:error\""), std::string::npos) << m[1];
  EXPECT_EQ(m[2],
            "{\"name\":\"drop:install\",\"payload\":{\"root\":" + json::encode(game.root()) + ",\"locale\":\"enUS\"}}");
  shell_->stop();
}

TEST_F(WebShellTest, FolderDialogsTakeQueuedAnswersInOrder) {
  FakeInstall game;
  auto none = call("BrowseForInstall", "[]");
  ASSERT_NE(none.member("error"), nullptr);
  EXPECT_NE(none.member("error")->text().find("no folder dialog available"), std::string::npos);

  ASSERT_EQ(post("/bridge/dialog", "{\"answer\":" + json::encode(game.root()) + "}")->body, "{}");
  ASSERT_EQ(post("/bridge/dialog", R"({"answer":""})")->body, "{}");
  auto picked = call("BrowseForInstall", "[]");
  ASSERT_NE(picked.member("result"), nullptr) << json::encode(picked);
  EXPECT_EQ(picked.member("result")->member("root")->text(), game.root());
  auto cancelled = call("BrowseForInstall", "[]");
  ASSERT_NE(cancelled.member("result"), nullptr);
  EXPECT_TRUE(cancelled.member("result")->isNull());
  EXPECT_NE(call("BrowseForInstall", "[]").member("error"), nullptr);
}

}  // namespace

// A stop signal can come before the server loop runs (taldrove-web prints its
// address first); such a stop must not be lost, early or racing.
TEST(WebShellStop, AStopBeforeOrWhileTheLoopStartsEndsRun) {
  LauncherRig rig;
  for (int i = 0; i < 30; ++i) {
    auto s = shell::WebShell::create(rig.ops(), bridge::embeddedPage(), {});
    ASSERT_TRUE(s.has_value()) << s.error().message();
    auto shell = *s;
    std::atomic<bool> ended = false;
    if (i == 0) shell->stop();  // before run() at all
    std::thread server([&] {
      EXPECT_TRUE(shell->run().has_value());
      ended = true;
    });
    if (i != 0) shell->stop();  // racing run()'s start
    bool done = waitFor([&] { return ended.load(); }, std::chrono::seconds(10));
    if (!done) {
      shell->stop();  // free the thread, so the failure below is reported
      waitFor([&] { return ended.load(); }, std::chrono::seconds(10));
    }
    server.join();
    ASSERT_TRUE(done) << "run() kept serving after stop() (round " << i << ")";
  }
}
