#include "support/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/wait_for.h"

extern char** environ;

namespace taldrove::testkit {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
// The demo realm's template, which the benchmarks fill too.
constexpr const char* kTemplate = TALDROVE_SOURCE_DIR "/demo/nginx.conf.in";

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// `text` with each @NAME@ replaced by its value, as written.
std::string fillTemplate(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "@" + name + "@";
    for (size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += value.size())
      text.replace(at, mark.size(), value);
  }
  return text;
}

// A path for inside double quotes in nginx's configuration.
std::string inQuotes(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A port nobody listens on right now. Another process could take it before
// nginx binds; start() then tries again with a new one.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

Nginx::Nginx(const std::string& root, std::string extraDirectives)
    : root_(std::filesystem::absolute(root).string()), extra_(std::move(extraDirectives)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "taldrove-nginx-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("nginx fixture: mkdtemp failed");
  prefix_ = tmpl;
  std::filesystem::create_directories(prefix_ + "/tmp");
}

Nginx::~Nginx() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(prefix_, ec);
}

bool Nginx::available() { return access(kNginx, X_OK) == 0; }

std::string Nginx::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

// nginx writes a request's log line only after its answer has gone out, so a
// client that has just read an answer may find the line not yet written. The
// single nginx process handles its events one after another, and logs a
// request before it closes that request's connection: once a marker request
// on a connection of its own is answered and closed (and its line is there),
// every request answered before it is in the log too. The marker's lines are
// left out of what is returned.
std::string Nginx::accessLog() const {
  const std::string path = prefix_ + "/access.log";
  if (pid_ <= 0) return slurp(path);
  static std::atomic<int> marks{0};
  const std::string mark = "/.log-mark-" + std::to_string(marks++);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      const std::string req = "GET " + mark + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        char buf[4096];
        while (recv(fd, buf, sizeof buf, 0) > 0) {
        }
      }
    }
    close(fd);
  }
  waitFor([&] { return slurp(path).find(mark + " ") != std::string::npos; }, std::chrono::seconds(10));
  std::string out;
  std::istringstream in(slurp(path));
  for (std::string line; std::getline(in, line);) {
    if (line.find("/.log-mark-") == std::string::npos) out += line + "\n";
  }
  return out;
}

void Nginx::start() {
  if (pid_ > 0) return;
  if (!available()) throw std::runtime_error("nginx fixture: /usr/sbin/nginx is not installed");
  std::string lastError;
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freePort();
    if (port_ == 0) throw std::runtime_error("nginx fixture: no free port");
    const std::string tmpl = slurp(kTemplate);
    if (tmpl.empty()) throw std::runtime_error(std::string("nginx fixture: cannot read ") + kTemplate);
    const std::string p = inQuotes(prefix_);
    std::ofstream conf(prefix_ + "/nginx.conf", std::ios::trunc);
    // One process, so nothing changes user when the tests run as root.
    conf << fillTemplate(tmpl, {{"MAIN", "master_process off;"},
                                {"RUN", p + "/tmp"},
                                {"LOGS", p},
                                {"ROOT", inQuotes(root_)},
                                {"PORT", std::to_string(port_)},
                                {"HTTP",
                                 "  log_format brief '$request $status';\n"
                                 "  access_log \"" +
                                     p +
                                     "/access.log\" brief;\n"
                                     "  keepalive_requests 10000;"},
                                {"SERVER", "    " + extra_}});
    conf.close();

    std::string confPath = p + "/nginx.conf";
    std::string errPath = p + "/error.log";
    std::vector<std::string> args = {kNginx, "-p", p + "/", "-e", errPath, "-c", confPath};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, kNginx, nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("nginx fixture: cannot start nginx");
    pid_ = pid;

    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool exited = false;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited = true;
        break;
      }
      if (accepts(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exited) {
      stop();
      throw std::runtime_error("nginx fixture: nginx did not start listening:\n" + slurp(errPath));
    }
    pid_ = -1;
    lastError = slurp(errPath);
    // Only a port taken in the meantime is worth another try.
    if (lastError.find("Address already in use") == std::string::npos) break;
  }
  throw std::runtime_error("nginx fixture: nginx failed:\n" + lastError);
}

void Nginx::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace taldrove::testkit
