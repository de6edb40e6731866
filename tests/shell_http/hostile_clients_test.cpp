// Clients that do not play fair with the web shell: slow heads, endless
// header lines, heads that never finish. None of them may keep an authorised
// call waiting, and none may grow the shell's memory without bound.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "served_launcher.h"
#include "shell/bridge/embedded_page.h"
#include "shell/http/web_shell.h"
#include "support/numbers.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using namespace taldrove;
using namespace taldrove::testkit;
using namespace std::chrono_literals;

namespace {

int connectTo(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return s;
}

// Sends `data`, stopping quietly once the shell has closed the connection.
bool sendAll(int s, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// What the shell answered before it closed, waiting up to `limit`.
std::string answerOf(int s, std::chrono::milliseconds limit = 15s) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The status of a raw answer ("HTTP/1.1 421 ..." -> 421), 0 when there is none.
int statusOf(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return testkit::numberIn<int>(answer.substr(9, 3));
}

// The body of a raw answer (after the blank line).
std::string bodyOf(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class HostileClients : public ::testing::Test {
 protected:
  void start(shell::HeadLimits limits = {}) { ASSERT_TRUE(served_.start({.port = 0, .token = {}, .limits = limits})); }
  // Time to answer one authorised call.
  std::chrono::milliseconds timedCall() {
    httplib::Client c("127.0.0.1", shell_->port());
    c.set_read_timeout(30s);
    auto begin = std::chrono::steady_clock::now();
    auto r = c.Post("/bridge/call", {{"X-Launcher-Token", shell_->token()}}, R"({"op":"GetBranding","args":[]})",
                    "application/json");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    EXPECT_TRUE(r);
    if (r) {
      EXPECT_EQ(r->status, 200) << r->body;
    }
    return took;
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(shell_->port()); }
  // One raw request on a connection of its own, and what came back.
  std::string exchange(const std::string& request, std::chrono::milliseconds limit = 15s) {
    int s = connectTo(shell_->port());
    sendAll(s, request);
    std::string answer = answerOf(s, limit);
    ::close(s);
    return answer;
  }
  // A page file, as the browser asks for it, with its time.
  std::chrono::milliseconds timedPageLoad(const std::string& path = "/") {
    httplib::Client c("127.0.0.1", shell_->port());
    c.set_read_timeout(30s);
    auto begin = std::chrono::steady_clock::now();
    auto r = c.Get(path);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    EXPECT_TRUE(r);
    if (r) {
      EXPECT_EQ(r->status, 200);
    }
    return took;
  }

  ServedLauncher served_;
  std::shared_ptr<shell::WebShell>& shell_ = served_.shell;
};

// 40 connections each send one byte of their head every 2 s, without the
// token, as in the review that found the shell stalled for 30 s.
TEST_F(HostileClients, DrippingClientsDoNotDelayAnAuthorisedCall) {
  start();
  constexpr int kDrippers = 40;
  std::vector<int> socks;
  for (int i = 0; i < kDrippers; ++i) socks.push_back(connectTo(shell_->port()));
  std::atomic<bool> done = false;
  std::thread drip([&] {
    std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    for (size_t at = 0; !done && at < head.size(); ++at) {
      for (int s : socks) sendAll(s, head.substr(at, 1));
      for (int t = 0; t < 20 && !done; ++t) std::this_thread::sleep_for(100ms);
    }
  });
  // Calls while the drippers hold their connections, over more than one drip.
  for (int i = 0; i < 6; ++i) {
    EXPECT_LT(timedCall(), 2s) << "call " << i;
    std::this_thread::sleep_for(700ms);
  }
  done = true;
  drip.join();
  for (int s : socks) ::close(s);
}

TEST_F(HostileClients, AHeadThatDoesNotArriveInTimeIsAnswered408) {
  start({.maxBytes = 64 * 1024, .maxLines = 100, .deadline = 1500ms});
  int s = connectTo(shell_->port());
  // Still sending, a byte every 300 ms: not idle, but not done in time.
  std::atomic<bool> done = false;
  std::thread drip([&] {
    sendAll(s, "GET / HTTP/1.1\r\n");
    for (int i = 0; i < 30 && !done && sendAll(s, "X"); ++i) std::this_thread::sleep_for(300ms);
  });
  auto begin = std::chrono::steady_clock::now();
  std::string answer = answerOf(s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  done = true;
  drip.join();
  ::close(s);
  // A head that comes whole in time is served as ever.
  EXPECT_LT(timedCall(), 2s);
}

TEST_F(HostileClients, TooManyOrTooLargeHeaderLinesAreAnswered431) {
  start();
  std::string longLine = "X-Flood: " + std::string(8 * 1024, 'a') + "\r\n";
  struct Case {
    const char* what;
    std::string head;
    size_t repeat;  // times the header line is sent; the shell may close before the end
  } cases[] = {
      {"8 KB header lines without end", longLine, 50'000},  // 400 MB unless refused
      {"too many short header lines", "X-A: b\r\n", 101},
      {"one header line over the whole limit", "X-Big: " + std::string(70 * 1024, 'b') + "\r\n", 1},
  };
  for (const auto& c : cases) {
    int s = connectTo(shell_->port());
    size_t sentBytes = 0;
    bool open = sendAll(s, "GET /bridge/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shell_->port()) + "\r\n");
    for (size_t i = 0; open && i < c.repeat; ++i) {
      open = sendAll(s, c.head);
      if (open) sentBytes += c.head.size();
    }
    if (open) sendAll(s, "\r\n");
    std::string answer = answerOf(s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << c.what << ": " << answer.substr(0, 200);
    // Refused once the limit was passed, not after the whole flood.
    EXPECT_LT(sentBytes, 16u * 1024 * 1024) << c.what;
    ::close(s);
  }
  // Right at the limits is still a request.
  std::string head = "POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shell_->port()) +
                     "\r\nX-Launcher-Token: " + shell_->token() + "\r\n";
  for (int i = 0; i < 97; ++i) head += "X-Pad-" + std::to_string(i) + ": " + std::string(500, 'p') + "\r\n";
  std::string body = R"({"op":"GetBranding","args":[]})";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  int s = connectTo(shell_->port());
  sendAll(s, head);
  std::string answer = answerOf(s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer.substr(0, 300);
  ::close(s);
}

// More connections than the shell keeps waiting for their heads: the oldest
// are dropped, and an authorised call still gets through.
TEST_F(HostileClients, AConnectionFloodDropsTheOldestAndStillServes) {
  start();
  std::vector<int> socks;
  for (size_t i = 0; i < shell::WebShell::kMaxWaiting + 44; ++i) {
    socks.push_back(connectTo(shell_->port()));
    sendAll(socks.back(), "G");
  }
  EXPECT_LT(timedCall(), 2s);
  // The first ones were closed by the shell.
  EXPECT_TRUE(waitFor([&] { return answerOf(socks.front(), 100ms).empty(); }, 5s));
  char c;
  EXPECT_EQ(::recv(socks.front(), &c, 1, MSG_DONTWAIT), 0);
  for (int s : socks) ::close(s);
}

// A page reached by another name that resolves to 127.0.0.1 (DNS
// rebinding) gets nothing, not even the page's files.
TEST_F(HostileClients, OnlyTheShellsOwnAddressIsServed) {
  start();
  const std::string port = std::to_string(shell_->port());
  struct Case {
    std::string host;  // empty: no Host line (HTTP/1.0)
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LocalHost:" + port, 200},
      {"attacker.example:" + port, 421},
      {"127.0.0.1", 421},
      {"127.0.0.1:" + std::to_string(shell_->port() + 1), 421},
      {"127.0.0.1:" + port + ".attacker.example", 421},
      {"", 421},
  };
  for (const auto& c : cases) {
    std::string request = c.host.empty() ? "GET / HTTP/1.0\r\n\r\n" : "GET / HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n";
    std::string answer = exchange(request);
    EXPECT_EQ(statusOf(answer), c.status) << c.host << ": " << answer.substr(0, 200);
    if (c.status == 421) {
      EXPECT_EQ(answer.find("<!doctype"), std::string::npos) << c.host;
    }
  }
  // The bridge too, token or not.
  std::string call = "POST /bridge/call?token=" + shell_->token() + " HTTP/1.1\r\nHost: attacker.example:" + port +
                     "\r\nContent-Length: 2\r\n\r\n{}";
  EXPECT_EQ(statusOf(exchange(call)), 421);
}

// 2,700 overlapping ranges once had one small script sent 35,000 times over.
TEST_F(HostileClients, PageFilesAreSentInOneRangeAtMost) {
  start();
  const std::string whole = exchange("GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  const std::string file = bodyOf(whole);
  ASSERT_GT(file.size(), 100u);
  const std::string size = std::to_string(file.size());
  std::string overlapping = "bytes=";
  for (int i = 0; i < 400; ++i) overlapping += (i ? ",0-" : "0-") + std::to_string(file.size() - 1);
  struct Case {
    std::string range;
    int status;
    std::string body;          // expected exactly
    std::string contentRange;  // empty: none
  } cases[] = {
      {"bytes=10-19", 206, file.substr(10, 10), "bytes 10-19/" + size},
      {"bytes=-5", 206, file.substr(file.size() - 5),
       "bytes " + std::to_string(file.size() - 5) + "-" + std::to_string(file.size() - 1) + "/" + size},
      {"bytes=100-", 206, file.substr(100), "bytes 100-" + std::to_string(file.size() - 1) + "/" + size},
      {overlapping, 200, file, ""},
      {"bytes=0-1,5-6", 200, file, ""},
      {"bytes=" + size + "-", 416, "", "bytes */" + size},
      {"bytes=-0", 416, "", "bytes */" + size},
      {"items=0-5", 200, file, ""},
      {"bytes=9-3", 200, file, ""},
  };
  for (const auto& c : cases) {
    std::string answer = exchange("GET / HTTP/1.1\r\nHost: " + host() + "\r\nRange: " + c.range + "\r\n\r\n");
    std::string what = c.range.substr(0, 40);
    EXPECT_EQ(statusOf(answer), c.status) << what;
    if (c.status != 416) {
      EXPECT_EQ(bodyOf(answer), c.body) << what;
    }
    EXPECT_LE(answer.size(), 2 * file.size() + 2048) << what;
    if (c.contentRange.empty()) {
      EXPECT_EQ(answer.find("Content-Range:"), std::string::npos) << what;
    } else {
      EXPECT_NE(answer.find("Content-Range: " + c.contentRange + "\r\n"), std::string::npos) << what << answer;
    }
  }
}

// Bodies are refused from the head, before any of them is read: a client
// cannot make the shell read (or hold) more than it takes.
TEST_F(HostileClients, BodiesAreRefusedBeforeTheyAreRead) {
  start();
  const std::string token = shell_->token();
  struct Case {
    const char* what;
    std::string head;
    int status;  // 0: the connection is closed without an answer
  } cases[] = {
      {"chunked to the page", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 413},
      {"a length to the page", "POST / HTTP/1.1\r\nContent-Length: 5\r\n", 413},
      {"a body with a GET", "GET /assets/x.js HTTP/1.1\r\nContent-Length: 3000000\r\n", 413},
      {"chunked, no token", "POST /bridge/call HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 403},
      {"over 1 MiB, token",
       "POST /bridge/call HTTP/1.1\r\nX-Launcher-Token: " + token + "\r\nContent-Length: 1048577\r\n", 413},
      {"chunked past 1 MiB, token",
       "POST /bridge/call HTTP/1.1\r\nX-Launcher-Token: " + token + "\r\nTransfer-Encoding: chunked\r\n", 0},
  };
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";  // 64 KiB
  for (const auto& c : cases) {
    int s = connectTo(shell_->port());
    size_t sent = 0;
    bool open = sendAll(s, c.head + "Host: " + host() + "\r\n\r\n");
    // Up to 64 MiB more, stopping once the shell has closed.
    std::string answer;
    std::thread reader([&] { answer = answerOf(s, 20s); });
    for (int i = 0; open && i < 1024; ++i) {
      open = sendAll(s, chunk);
      if (open) sent += chunk.size();
    }
    ::shutdown(s, SHUT_WR);
    reader.join();
    ::close(s);
    EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer.substr(0, 200);
    // What the kernel buffers on both sides, but nowhere near the 64 MiB.
    EXPECT_LT(sent, size_t{12} << 20) << c.what;
  }
  EXPECT_LT(timedCall(), 2s);
}

TEST_F(HostileClients, ADeeplyNestedCallBodyIsAClearError) {
  start();
  std::string args(300'000, '[');
  args.append(300'000, ']');
  std::string body = R"({"op":"GetServers","args":)" + args + "}";
  httplib::Client c("127.0.0.1", shell_->port());
  auto r = c.Post("/bridge/call", {{"X-Launcher-Token", shell_->token()}}, body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_NE(r->body.find("nested deeper than 256 levels"), std::string::npos) << r->body;
  EXPECT_LT(timedCall(), 2s);
}

// A reloading page, or a client opening streams in a loop: each new stream
// closes the oldest beyond the few kept, and calls are answered meanwhile.
TEST_F(HostileClients, EventStreamsAreFewAndCallsGoOn) {
  start();
  constexpr int kStreams = 40;
  std::vector<int> socks;
  for (int i = 0; i < kStreams; ++i) {
    int s = connectTo(shell_->port());
    sendAll(s,
            "GET /bridge/events HTTP/1.1\r\nHost: " + host() + "\r\nX-Launcher-Token: " + shell_->token() + "\r\n\r\n");
    socks.push_back(s);
  }
  for (int i = 0; i < 5; ++i) EXPECT_LT(timedCall(), 2s) << "call " << i;
  // All but the newest few were ended by the shell (a chunked stream's end).
  size_t ended = 0;
  for (size_t i = 0; i < socks.size(); ++i) {
    std::string text = answerOf(socks[i], 1s);
    EXPECT_NE(text.find("event: hello"), std::string::npos) << "stream " << i;
    if (text.ends_with("0\r\n\r\n")) ++ended;
    if (i + shell::WebShell::kMaxStreams < socks.size()) {
      EXPECT_TRUE(text.ends_with("0\r\n\r\n")) << "stream " << i;
    }
  }
  EXPECT_EQ(ended, socks.size() - shell::WebShell::kMaxStreams);
  for (int s : socks) ::close(s);
}

// Idle connections without the token once closed authorised calls
// unanswered; the page's calls and files now go through at once.
TEST_F(HostileClients, IdleConnectionsDoNotKeepThePageWaiting) {
  start();
  std::vector<int> idle;
  for (int i = 0; i < 1500; ++i) idle.push_back(connectTo(shell_->port()));
  for (int i = 0; i < 20; ++i) EXPECT_LT(timedCall(), 2s) << "call " << i;
  EXPECT_LT(timedPageLoad(), 2s);
  for (int s : idle) ::close(s);
}

// Clients trickling bodies without the token: refused from their heads, so
// the page's files load as ever.
TEST_F(HostileClients, SlowBodiesDoNotHoldThePageFiles) {
  start();
  std::vector<int> slow;
  for (int i = 0; i < 100; ++i) {
    int s = connectTo(shell_->port());
    sendAll(s, "POST / HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 100000000\r\n\r\nx");
    slow.push_back(s);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(timedPageLoad("/"), 2s);
    EXPECT_LT(timedPageLoad("/__launcher/bridge.js"), 2s);
  }
  for (int s : slow) ::close(s);
}

TEST_F(HostileClients, AThousandConcurrentCallsAreAllAnswered) {
  start();
  constexpr int kCalls = 1000;
  const std::string body = R"({"op":"GetBranding","args":[]})";
  const std::string request = "POST /bridge/call HTTP/1.1\r\nHost: " + host() +
                              "\r\nX-Launcher-Token: " + shell_->token() +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // All sent before any answer is read.
  std::vector<int> socks;
  for (int i = 0; i < kCalls; ++i) {
    socks.push_back(connectTo(shell_->port()));
    sendAll(socks.back(), request);
  }
  int answered = 0;
  for (int s : socks) {
    std::string answer = answerOf(s, 30s);
    if (statusOf(answer) == 200 && bodyOf(answer).starts_with(R"({"result":)")) ++answered;
    ::close(s);
  }
  EXPECT_EQ(answered, kCalls);
}

}  // namespace
