#pragma once
// The loopback web shell: the launcher's page and bound operations served to
// a browser on 127.0.0.1, for page tests and development. As safe as the
// window: loopback only, a per-run secret token on every request that acts,
// the Origin of cross-site requests refused, and no page of another origin
// may frame the launcher.
//
// The token. The shell prints http://127.0.0.1:PORT/?token=TOKEN. The page
// and its files (/, /index.html, /assets/..., /__launcher/bridge.js) hold no
// secret and are served without the token. Everything under /bridge/ needs
// it, as the header X-Launcher-Token (the page) or as ?token= (programs).
// No cookie is set or read: a browser sends cookies to every port of
// 127.0.0.1, so any other local server would receive one. The bootstrap
// takes the token out of the address bar, keeps it in sessionStorage (only
// this origin reads it; a reload finds it there) and sends it as the header.
//
//   POST /bridge/call    {"op", "args"}  -> {"result"} | {"error"}
//   GET  /bridge/events  text/event-stream, data: {"name", "payload"}
//                        (the page reads it with fetch, so the token stays
//                        in a header and out of every address and log)
//
// Events are numbered across the shell (the SSE "id"); a stream starts with
// a "hello" event holding the number of the last event before it opened, and
// every call's answer carries the number of the last event sent before it in
// X-Launcher-Events. The bootstrap holds an answer back until its stream has
// caught up with that number, so a page sees an operation's events before
// the operation's answer, as in the window.
//   POST /bridge/drop    {"paths": [...]} -> {}  (handled like a drop on the window)
//   POST /bridge/dialog  {"answer": TEXT} -> {}  (answer of the next folder dialog)
//
// Every answer carries X-Frame-Options: DENY, the page's Content-Security-
// Policy (bridge::contentSecurityPolicy), Referrer-Policy: no-referrer,
// Cross-Origin-Resource-Policy and -Opener-Policy: same-origin, nosniff and
// no-store. Refusals: 403 (token or origin), 408 (request line and headers
// not complete within 10 s), 431 (more than 100 header lines or 64 KiB of
// head), 413 (a body over 1 MiB), 503 (too many requests at once). One
// request per connection (Connection: close); see request_gate.h.

#include <httplib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/operations.h"
#include "app/shell_context.h"
#include "shell/bridge/page.h"
#include "shell/http/request_gate.h"

namespace taldrove::shell {

// httplib's server, with its handling of one request reachable from any
// stream: the request gate hands it each connection once the request's head
// has arrived, and the request fuzzer drives the whole request path without
// a socket. Accepted sockets go to `onSocket` instead of httplib's workers.
class HttpServer final : public httplib::Server {
 public:
  bool answer(httplib::Stream& stream) {
    bool closed = false;
    return process_request(stream, true, closed, nullptr);
  }
  std::function<void(int)> onSocket;
  // httplib listens with a backlog of 5: a burst of connections (a page's
  // files, or a flood) then has the kernel drop new ones for a second or more,
  // an authorised one included. Listening again only changes the backlog.
  bool widenBacklog(int backlog) { return ::listen(svr_sock_, backlog) == 0; }

 private:
  bool process_and_close_socket(socket_t sock) override {
    onSocket(sock);
    return true;
  }
};

class WebShell final : public app::ShellContext, public events::Events, public std::enable_shared_from_this<WebShell> {
 public:
  static constexpr size_t kMaxBody = 1 << 20;

  struct Options {
    int port = 0;       // 0: an ephemeral port
    std::string token;  // empty: a fresh random one
    HeadLimits limits;  // for each request's line and headers
  };

  // Binds 127.0.0.1 (not yet serving). `ops` and `page` must outlive the shell.
  static Result<std::shared_ptr<WebShell>> create(app::OperationTable& ops, bridge::Page page, const Options& options);
  ~WebShell() override;

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // http://127.0.0.1:PORT/?token=TOKEN
  std::string url() const;
  std::string origin() const;

  // Serves until stop(); any thread.
  Result<void> run();
  void stop();
  // Reads one request from `stream` and writes its answer there, exactly as
  // for a connection (routes, token and origin checks included).
  bool answer(httplib::Stream& stream) { return server_.answer(stream); }

  // ShellContext
  std::shared_ptr<events::Events> events() override { return shared_from_this(); }
  void onFileDrop(app::DropHandler handler) override { drops_.subscribe(std::move(handler)); }
  Result<std::string> chooseFolder(std::string_view title) override;
  // Events: to every open event stream; lost when none is open.
  void emit(std::string_view name, std::string payloadJson) override;

  WebShell(app::OperationTable& ops, bridge::Page page, std::string token);

 private:
  struct Stream {
    std::deque<std::string> queue;
    uint64_t before = 0;  // number of the last event before this stream opened
    bool hello = false;
  };

  void routes();
  bool authorised(const httplib::Request& req, httplib::Response& res) const;
  void serveFile(const httplib::Request& req, httplib::Response& res) const;
  void openEvents(httplib::Response& res);
  bool pumpEvents(const std::shared_ptr<Stream>& s, httplib::DataSink& sink);

  app::OperationTable& ops_;
  bridge::Page page_;
  std::string token_;
  int port_ = 0;
  HttpServer server_;
  std::unique_ptr<RequestGate> gate_;
  app::DropRelay drops_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  uint64_t lastEvent_ = 0;  // events are numbered from 1
  bool serving_ = false;    // run() is in httplib's loop (or about to enter it)
  std::vector<std::shared_ptr<Stream>> streams_;
  std::deque<std::string> answers_;
};

// 32 random bytes as 64 lowercase hex digits.
Result<std::string> randomToken();

}  // namespace taldrove::shell
