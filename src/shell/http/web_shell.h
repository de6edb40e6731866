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
// no-store. One request per connection (Connection: close).
//
// Limits, for clients that do not play fair. The server (libmicrohttpd)
// reads every connection on one polling thread, so a slow client costs its
// connection's memory, never a thread; only calls that carry the token run
// on worker threads, and nothing without the token ever waits for one.
//   421  Host is not 127.0.0.1:PORT or localhost:PORT (a page reached by a
//        name that resolves to 127.0.0.1 is not served)
//   403  the token is missing or wrong (under /bridge/), or a foreign Origin
//   408  the request line and headers not complete within 10 s
//   431  more than 100 header lines or 64 KiB of head
//   413  a body over 1 MiB under /bridge/, or any body elsewhere, refused
//        from its head before a byte of it is read; a chunked body that goes
//        past 1 MiB closes the connection there
//   416  a byte range past the end of a page file; a Range header naming
//        several ranges gets the whole file
//   503  too many calls at once
// At most kMaxStreams event streams are open: a new one closes the oldest.
// Page files are answered from memory on the polling thread.

#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/operations.h"
#include "app/shell_context.h"
#include "shell/bridge/page.h"
#include "shell/http/head_watch.h"
#include "shell/http/workers.h"

namespace taldrove::shell {

struct HeadLimits {
  size_t maxBytes = size_t{64} * 1024;  // request line and header lines together
  size_t maxLines = 100;                // header lines
  std::chrono::milliseconds deadline{10'000};
};

class WebShell final : public app::ShellContext, public events::Events, public std::enable_shared_from_this<WebShell> {
 public:
  static constexpr size_t kMaxBody = 1 << 20;
  static constexpr size_t kMaxStreams = 4;
  // Open connections at most, and of those at most kMaxWaiting still waiting
  // for their head: the rest are kept for requests being answered.
  static constexpr unsigned kMaxConnections = 4096;
  static constexpr size_t kMaxWaiting = 2048;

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
  // Ends the event streams, waits for the calls being answered, closes.
  void stop();

  // ShellContext
  std::shared_ptr<events::Events> events() override { return shared_from_this(); }
  void onFileDrop(app::DropHandler handler) override { drops_.subscribe(std::move(handler)); }
  Result<std::string> chooseFolder(std::string_view title) override;
  // Events: to every open event stream; lost when none is open.
  void emit(std::string_view name, std::string payloadJson) override;

  WebShell(app::OperationTable& ops, bridge::Page page, std::string token, HeadLimits limits);

  // The server's callbacks; public only for their C trampolines.
  struct Request;
  struct Stream;
  MHD_Result onRequest(MHD_Connection* c, Request*& r, std::string_view method, std::string_view url,
                       const char* upload, size_t* uploadSize);
  void onConnection(MHD_Connection* c, MHD_ConnectionNotificationCode code);
  ssize_t onStreamRead(Stream& s, char* buf, size_t max);
  void onStreamEnd(Stream* s);
  void onCompleted(Request* r);

 private:
  MHD_Result start(MHD_Connection* c, Request& r, std::string_view method, std::string_view url);
  MHD_Result answerFile(MHD_Connection* c, std::string_view path);
  MHD_Result openEvents(MHD_Connection* c);
  void dispatch(MHD_Connection* c, Request& r);
  // Runs on the server's thread of its own: overdue heads, keep-alives.
  void housekeeping();
  static void resume(const std::vector<MHD_Connection*>& connections);
  std::thread housekeeper_;
  std::mutex stopMutex_;  // one stop() tears down, a second waits for it

  app::OperationTable& ops_;
  bridge::Page page_;
  std::string token_;
  HeadLimits limits_;
  std::string index_;  // the page's index.html with the bootstrap in its head
  int port_ = 0;
  int listenFd_ = -1;
  MHD_Daemon* daemon_ = nullptr;
  HeadWatch heads_;
  Workers calls_{256, kMaxConnections};
  app::DropRelay drops_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool serving_ = false;
  size_t suspended_ = 0;          // connections the server holds for us
  uint64_t lastEvent_ = 0;        // events are numbered from 1
  std::vector<Stream*> streams_;  // open ones, oldest first
  std::deque<std::string> answers_;
};

// 32 random bytes as 64 lowercase hex digits.
Result<std::string> randomToken();

}  // namespace taldrove::shell
