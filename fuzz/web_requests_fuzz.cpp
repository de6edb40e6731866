// Raw requests to the loopback web shell, sent over a loopback connection to
// a running shell: the server's HTTP parsing and limits, the Host, token and
// origin checks, routing, the call/drop/dialog bodies
// and the operation table's argument checks. Every operation keeps its real
// argument kinds but answers with its arguments instead of doing its work, so
// no input reaches the network, the player's files or wine.
//
// Besides "no crash": a request that does not carry the token is never
// answered 200 by a route under /bridge/, and no answer to it holds the token.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "app/embedded_config.h"
#include "app/operations.h"
#include "core/config/config.h"
#include "core/json/write.h"
#include "shell/bridge/page.h"
#include "shell/http/web_shell.h"

using namespace taldrove;

namespace {

constexpr std::string_view kToken = "f00dcafe";

// Sends one request's bytes over a loopback connection, ends the sending
// side and keeps the first 4 KiB of what the shell answers before it closes
// (an event stream: up to its hello).
std::string exchange(int port, std::string_view request) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) std::abort();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  // The shell may answer and close before it has read everything.
  for (size_t at = 0; at < request.size();) {
    ssize_t n = ::send(s, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  ::shutdown(s, SHUT_WR);
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (out.size() < 4096) out.append(buf, std::min<size_t>(static_cast<size_t>(n), 4096 - out.size()));
    if (out.find("event: hello") != std::string::npos) break;
  }
  ::close(s);
  return out;
}

constexpr bridge::PageFile kFiles[] = {
    {"/index.html", "<!doctype html><html><head><title>t</title></head><body></body></html>"},
    {"/assets/app.js", "console.log(1)"},
};

std::string privateFolder() {
  char tmpl[] = "/tmp/fuzz-web-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  return tmpl;
}

struct Harness {
  Harness() {
    // Start-up keeps its files in a folder of the fuzzer's own; the update
    // check's https request goes to a closed loopback port.
    std::string home = privateFolder();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    config::setEmbedded(app::embeddedConfig());
    for (const std::string& name : ops.names()) {
      std::vector<app::Arg> kinds = ops.find(name)->args;
      ops.add(name, kinds, [name, kinds](app::App&, const app::Args& args) -> Result<std::string> {
        json::Writer w;
        w.beginObject().member("op", name).key("args").beginArray();
        for (size_t i = 0; i < kinds.size(); ++i) {
          switch (kinds[i]) {
            case app::Arg::text:
            case app::Arg::serverId: w.string(args.text(i)); break;
            case app::Arg::boolean: w.boolean(args.boolean(i)); break;
            case app::Arg::textList:
              w.beginArray();
              for (const auto& t : args.textList(i)) w.string(t);
              w.endArray();
              break;
          }
        }
        w.endArray().endObject();
        return w.take();
      });
    }
    auto s = shell::WebShell::create(ops, bridge::Page(kFiles), {.port = 0, .token = std::string(kToken)});
    if (!s) std::abort();
    shell = *s;
    if (!launcher.startup(shell)) std::abort();
    server = std::thread([this] { (void)shell->run(); });
  }
  app::App launcher;
  app::OperationTable ops{launcher};
  std::shared_ptr<shell::WebShell> shell;
  std::thread server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness();  // lives for the whole run
  // "{port}" in an input stands for the shell's port, so that inputs can
  // name the shell's own Host and Origin.
  std::string request(reinterpret_cast<const char*>(data), size);
  const std::string port = std::to_string(h->shell->port());
  for (size_t at = 0; (at = request.find("{port}", at)) != std::string::npos; at += port.size()) {
    request.replace(at, 6, port);
  }
  std::string answer = exchange(h->shell->port(), request);
  while (h->shell->chooseFolder("")) {
  }
  // Without the token, only the page's own files (which hold no secret) may
  // be answered 200: every route under /bridge/ answers JSON or an event
  // stream. Nor may any answer to such a request hold the token.
  if (request.find(kToken) == std::string::npos) {
    if (answer.find(kToken) != std::string::npos) std::abort();
    if (answer.starts_with("HTTP/1.1 200") && answer.find("\r\nContent-Type: text/html") == std::string::npos &&
        answer.find("\r\nContent-Type: text/javascript") == std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
