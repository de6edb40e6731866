// The taldrove-web executable: its first line, the port setting and a clean
// stop on SIGINT and SIGTERM.

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/numbers.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

extern char** environ;

using namespace taldrove::testkit;

namespace {

// taldrove-web as a child process; killed and reaped with the object, also
// when a test fails half-way.
class WebProcess {
 public:
  WebProcess() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string exe = std::string(TALDROVE_BIN_DIR) + "/taldrove-web";
    char* argv[] = {exe.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_ = fds[0];
  }
  ~WebProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  pid_t pid() const { return pid_; }

  // Everything written so far, waiting up to `limit` for a first line.
  std::string firstLine(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (text_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text_.append(buf, static_cast<size_t>(n));
    }
    return text_.substr(0, text_.find('\n'));
  }

  // Exit status after `sig`, or -1 when it did not stop in time.
  int stopWith(int sig) {
    kill(pid_, sig);
    int status = 0;
    bool done = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(10));
    if (!done) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string text_;
};

int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return -1;
  }
  ::close(s);
  return ntohs(a.sin_port);  // free again; a race with other programs is unlikely here
}

class WebProcessTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv envHome_{"HOME", home_.path().c_str()};
  ScopedEnv envData_{"XDG_DATA_HOME", (home_ / "data").c_str()};
};

TEST_F(WebProcessTest, PrintsItsAddressFirstAndStopsCleanlyOnEachSignal) {
  const std::regex line(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32,}))");
  for (int sig : {SIGTERM, SIGINT}) {
    ScopedEnv noPort("TALDROVE_WEB_PORT", nullptr);
    WebProcess web;
    std::string first = web.firstLine();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(first, m, line)) << first;
    httplib::Client c("127.0.0.1", numberIn<int>(m[1].str()));
    // An open event stream must not hold the stop up.
    std::thread events([&] {
      httplib::Client ec("127.0.0.1", numberIn<int>(m[1].str()));
      ec.Get("/bridge/events", {{"X-Launcher-Token", m[2]}}, [](const char*, size_t) { return true; });
    });
    auto r = c.Post("/bridge/call", {{"X-Launcher-Token", m[2]}}, R"({"op":"GetBranding","args":[]})",
                    "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("\"result\""), std::string::npos) << r->body;
    EXPECT_EQ(web.stopWith(sig), 0) << strsignal(sig);
    events.join();
  }
}

TEST_F(WebProcessTest, ListensOnThePortFromTheEnvironmentAndRejectsABadOne) {
  int port = freePort();
  {
    ScopedEnv env("TALDROVE_WEB_PORT", std::to_string(port).c_str());
    WebProcess web;
    EXPECT_TRUE(web.firstLine().starts_with("http://127.0.0.1:" + std::to_string(port) + "/?token="));
    EXPECT_EQ(web.stopWith(SIGTERM), 0);
  }
  {
    ScopedEnv env("TALDROVE_WEB_PORT", "80x");
    WebProcess web;
    EXPECT_EQ(web.firstLine(), "Error: TALDROVE_WEB_PORT: \"80x\" is not a port number (1-65535)");
  }
}

// kB of a /proc/PID/status field (VmRSS, VmHWM).
long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return leadingNumber<long>(line.substr(field.size() + 1));
  }
  return -1;
}

// One connection sending 8 KB header lines until the shell refuses it (at
// most 64 MB); true when the answer was 431.
bool flood(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  std::string line = "X-Flood: " + std::string(8 * 1024, 'a') + "\r\n";
  std::string out = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::thread reader([&] {
    char buf[256];
    ssize_t n = ::recv(s, buf, sizeof buf - 1, 0);
    if (n > 0) out.assign(buf, static_cast<size_t>(n));
  });
  bool open = ::send(s, out.data(), out.size(), MSG_NOSIGNAL) > 0;
  for (int i = 0; open && i < 8 * 1024; ++i) open = ::send(s, line.data(), line.size(), MSG_NOSIGNAL) > 0;
  ::shutdown(s, SHUT_WR);
  reader.join();
  ::close(s);
  return out.starts_with("HTTP/1.1 431 ");
}

// A review once grew the shell from 27 MB to 653 MB with header lines, and it
// kept the memory. Now each flood is refused early and leaves nothing behind.
TEST_F(WebProcessTest, HeaderFloodsAreRefusedWithBoundedMemory) {
  ScopedEnv noPort("TALDROVE_WEB_PORT", nullptr);
  WebProcess web;
  std::smatch m;
  std::string first = web.firstLine();
  ASSERT_TRUE(std::regex_match(first, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=[0-9a-f]+)"))) << first;
  int port = numberIn<int>(m[1].str());
  ASSERT_TRUE(waitFor([&] { return statusKb(web.pid(), "VmRSS") > 0; }));
  long before = statusKb(web.pid(), "VmRSS");
  for (int round = 0; round < 4; ++round) {
    std::vector<std::thread> floods;
    std::atomic<int> refused = 0;
    for (int i = 0; i < 8; ++i) floods.emplace_back([&] { refused += flood(port) ? 1 : 0; });
    for (auto& t : floods) t.join();
    EXPECT_EQ(refused, 8) << "round " << round;
  }
  long peak = statusKb(web.pid(), "VmHWM");
  long after = statusKb(web.pid(), "VmRSS");
  std::printf("taldrove-web RSS: %ld kB before, %ld kB after 32 floods, peak %ld kB\n", before, after, peak);
  // Sanitizer builds keep freed memory in quarantine; the bound is loose
  // enough for that and far below what an unbounded header map takes.
  EXPECT_LT(peak - before, 64 * 1024);
  httplib::Client c("127.0.0.1", port);
  auto r = c.Post("/bridge/call?token=" + first.substr(first.find("token=") + 6), R"({"op":"GetBranding","args":[]})",
                  "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(web.stopWith(SIGTERM), 0);
}

// 192 MiB sent chunked by a client without the token (once read whole,
// 1 GB of memory for a 404): refused from its head, so the shell holds next
// to nothing of it, whichever path it is sent to.
TEST_F(WebProcessTest, ALargeChunkedBodyWithoutTheTokenCostsNoMemory) {
  ScopedEnv noPort("TALDROVE_WEB_PORT", nullptr);
  WebProcess web;
  std::smatch m;
  std::string first = web.firstLine();
  ASSERT_TRUE(std::regex_match(first, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=[0-9a-f]+)"))) << first;
  int port = numberIn<int>(m[1].str());
  ASSERT_TRUE(waitFor([&] { return statusKb(web.pid(), "VmRSS") > 0; }));
  long before = statusKb(web.pid(), "VmRSS");
  const std::string chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
  for (const char* path : {"/", "/bridge/call"}) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string answer;
    std::thread reader([&] {
      char buf[512];
      ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n > 0) answer.assign(buf, static_cast<size_t>(n));
    });
    std::string head = std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nTransfer-Encoding: chunked\r\n\r\n";
    bool open = ::send(s, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    size_t sent = 0;
    for (int i = 0; open && i < 192; ++i) {
      for (size_t at = 0; open && at < chunk.size();) {
        ssize_t n = ::send(s, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
        open = n > 0;
        if (open) at += static_cast<size_t>(n);
      }
      if (open) sent += chunk.size();
    }
    ::shutdown(s, SHUT_WR);
    reader.join();
    ::close(s);
    EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + (path[1] ? "403" : "413"))) << path << ": " << answer;
    EXPECT_LT(sent, size_t{16} << 20) << path;
  }
  long peak = statusKb(web.pid(), "VmHWM");
  std::printf("taldrove-web RSS: %ld kB before, peak %ld kB after two 192 MiB chunked bodies\n", before, peak);
  EXPECT_LT(peak - before, 32 * 1024);
  EXPECT_EQ(web.stopWith(SIGTERM), 0);
}

}  // namespace
