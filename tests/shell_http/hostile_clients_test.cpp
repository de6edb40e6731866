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
  sendAll(s, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  auto begin = std::chrono::steady_clock::now();
  std::string answer = answerOf(s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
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
    bool open = sendAll(s, "GET /bridge/events HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    for (size_t i = 0; open && i < c.repeat; ++i) {
      open = sendAll(s, c.head);
      if (open) sentBytes += c.head.size();
    }
    if (open) sendAll(s, "\r\n");
    std::string answer = answerOf(s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << c.what << ": " << answer.substr(0, 200);
    EXPECT_NE(answer.find("request header fields too large"), std::string::npos) << c.what;
    // Refused once the limit was passed, not after the whole flood.
    EXPECT_LT(sentBytes, 16u * 1024 * 1024) << c.what;
    ::close(s);
  }
  // Right at the limits is still a request.
  std::string head = "POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Launcher-Token: " + shell_->token() + "\r\n";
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
  for (size_t i = 0; i < shell::RequestGate::kMaxWaiting + 44; ++i) {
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

}  // namespace
