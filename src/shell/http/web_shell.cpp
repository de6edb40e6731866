#include "shell/http/web_shell.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "app/realm_state.h"
#include "core/digest/hex.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/text/ascii.h"
#include "shell/bridge/messages.h"
#include "shell/http/byte_range.h"

namespace taldrove::shell {

namespace {

constexpr std::string_view kBridgePath = "/__launcher/bridge.js";
constexpr std::string_view kBridgePrefix = "/bridge/";
constexpr const char* kTokenHeader = "X-Launcher-Token";
constexpr const char* kJson = "application/json";
constexpr const char* kEventsHeader = "X-Launcher-Events";
// An idle event stream gets a comment this often, which also tells the shell
// that a browser has gone away.
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr auto kHousekeeping = std::chrono::milliseconds(200);

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string_view header(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  return v ? std::string_view(v) : std::string_view();
}

bool hasHeader(MHD_Connection* c, const char* name) {
  return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name) != nullptr;
}

// The token a request carries: the header (the page), else ?token= (programs).
std::string_view givenToken(MHD_Connection* c) {
  if (hasHeader(c, kTokenHeader)) return header(c, kTokenHeader);
  const char* q = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "token");
  return q ? std::string_view(q) : std::string_view();
}

// Whether the head announces a body, in any framing.
bool announcesBody(MHD_Connection* c) {
  if (hasHeader(c, MHD_HTTP_HEADER_TRANSFER_ENCODING)) return true;
  std::string_view length = header(c, MHD_HTTP_HEADER_CONTENT_LENGTH);
  return !length.empty() && length.find_first_not_of('0') != std::string_view::npos;
}

// The announced length; SIZE_MAX when it is not a plain number.
size_t announcedLength(MHD_Connection* c) {
  std::string_view length = header(c, MHD_HTTP_HEADER_CONTENT_LENGTH);
  size_t n = 0;
  auto [p, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  if (length.empty() || ec != std::errc() || p != length.data() + length.size()) return SIZE_MAX;
  return n;
}

struct HeadSize {
  size_t lines = 0;
  size_t bytes = 0;
};

MHD_Result countHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* size = static_cast<HeadSize*>(cls);
  ++size->lines;
  size->bytes += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;  // ": " and CRLF
  return MHD_YES;
}

void decorate(MHD_Response* r) {
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Cache-Control", "no-store");
  // No other page may frame the launcher, run scripts in it or talk to
  // anything but this origin from it; no address of it is passed on in a
  // Referer, and other sites cannot embed its files or hold its window.
  MHD_add_response_header(r, "X-Frame-Options", "DENY");
  MHD_add_response_header(r, "Content-Security-Policy", std::string(bridge::contentSecurityPolicy()).c_str());
  MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(r, "Cross-Origin-Resource-Policy", "same-origin");
  MHD_add_response_header(r, "Cross-Origin-Opener-Policy", "same-origin");
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Queues an answer; `persistent` bodies are sent from where they lie.
MHD_Result send(MHD_Connection* c, unsigned status, std::string_view body, std::string_view type,
                const Headers& extra = {}, bool persistent = false) {
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                    persistent ? MHD_RESPMEM_PERSISTENT : MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  decorate(r);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, std::string(type).c_str());
  for (const auto& [k, v] : extra) MHD_add_response_header(r, k.c_str(), v.c_str());
  MHD_Result ok = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ok;
}

// A refusal, with the kind its status stands for.
MHD_Result refuse(MHD_Connection* c, unsigned status, const std::string& message) {
  ErrorKind kind = ErrorKind::invalidArgument;
  if (status == MHD_HTTP_FORBIDDEN) kind = ErrorKind::permission;
  if (status == MHD_HTTP_NOT_FOUND) kind = ErrorKind::notFound;
  if (status == MHD_HTTP_SERVICE_UNAVAILABLE) kind = ErrorKind::busy;
  return send(c, status, bridge::errorAnswer(message, kind), kJson);
}

// The JSON body of a POST, or the reason it cannot be one.
Result<json::Value> jsonBody(std::string_view body) {
  auto v = json::parse(body, WebShell::kMaxBody);
  if (!v) return failWrap("malformed JSON", std::move(v).error());
  if (!v->isObject()) return fail("the request body must be a JSON object");
  return v;
}

// The server's C callbacks.
MHD_Result accessHandler(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                         const char* upload, size_t* uploadSize, void** requestCls) {
  auto* r = static_cast<WebShell::Request*>(*requestCls);
  MHD_Result result = static_cast<WebShell*>(cls)->onRequest(c, r, method, url, upload, uploadSize);
  *requestCls = r;
  return result;
}

void completed(void* cls, MHD_Connection*, void** requestCls, MHD_RequestTerminationCode) {
  static_cast<WebShell*>(cls)->onCompleted(static_cast<WebShell::Request*>(*requestCls));
  *requestCls = nullptr;
}

void connectionNotice(void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
  static_cast<WebShell*>(cls)->onConnection(c, code);
}

ssize_t streamRead(void* cls, uint64_t, char* buf, size_t max);
void streamFree(void* cls);

}  // namespace

struct WebShell::Request {
  enum class Route { none, call, drop, dialog } route = Route::none;
  std::string body;
  bool answered = false;  // a refusal or a file went out from the head
  bool dispatched = false;
  bool held = false;      // suspended for a worker, until the answer is picked up
  bool done = false;      // the worker's answer is here
  unsigned status = 0;
  std::string answer;
  Headers headers;
};

struct WebShell::Stream {
  WebShell* shell = nullptr;
  MHD_Connection* connection = nullptr;
  std::deque<std::string> queue;
  std::string out;
  size_t outPos = 0;
  bool closed = false;     // replaced by a newer stream, or the shell stops
  bool paused = false;     // suspended with no resume asked for yet
  bool held = false;       // suspended until the server reads from it again
  bool keepAlive = false;  // a keep-alive is due
};

namespace {

ssize_t streamRead(void* cls, uint64_t, char* buf, size_t max) {
  auto* s = static_cast<WebShell::Stream*>(cls);
  return s->shell->onStreamRead(*s, buf, max);
}

void streamFree(void* cls) {
  auto* s = static_cast<WebShell::Stream*>(cls);
  s->shell->onStreamEnd(s);
}

}  // namespace

Result<std::string> randomToken() {
  char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failSys("token: getrandom", errno);
    }
    got += static_cast<size_t>(n);
  }
  return digest::hexEncode(std::string_view(bytes, sizeof bytes));
}

WebShell::WebShell(app::OperationTable& ops, bridge::Page page, std::string token, HeadLimits limits)
    : ops_(ops), page_(page), token_(std::move(token)), limits_(limits), heads_(kMaxWaiting, limits.deadline) {}

WebShell::~WebShell() {
  stop();
  if (listenFd_ >= 0) ::close(listenFd_);
}

Result<std::shared_ptr<WebShell>> WebShell::create(app::OperationTable& ops, bridge::Page page,
                                                   const Options& options) {
  std::string token = options.token.empty() ? TRY(randomToken()) : options.token;
  auto shell = std::make_shared<WebShell>(ops, page, std::move(token), options.limits);
  if (const bridge::PageFile* f = page.find("/index.html")) {
    shell->index_ = bridge::injectIntoHead(f->data, "<script src=\"" + std::string(kBridgePath) + "\"></script>");
  }
  // Every connection is a descriptor: let the connection limit, not the
  // process's default of 1024, be what refuses one.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kMaxConnections + 256) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, kMaxConnections + 256);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return failSys("web shell: socket", errno);
  shell->listenFd_ = fd;
  // A fixed port is free again at once after a restart, not after the
  // previous run's connections have left TIME_WAIT. (No SO_REUSEPORT: no
  // other socket may share the port.)
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(options.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    return failSys("listen on 127.0.0.1:" + std::to_string(options.port), errno);
  }
  // A burst of connections (a page's files, or a flood) must not have the
  // kernel drop new ones, an authorised one included.
  if (::listen(fd, 1024) != 0) return failSys("listen on 127.0.0.1", errno);
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return failSys("web shell: getsockname", errno);
  shell->port_ = ntohs(a.sin_port);
  return shell;
}

std::string WebShell::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string WebShell::url() const { return origin() + "/?token=" + token_; }

Result<void> WebShell::run() {
  {
    std::unique_lock lock(mutex_);
    if (stopping_) return {};  // stopped before it began
    serving_ = true;
    // The head must fit the connection's memory, beside the buffers the
    // server keeps there; a larger head is answered 431 by the server.
    size_t memory = limits_.maxBytes + size_t{16} * 1024;
    auto timeout = static_cast<unsigned>(
        std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(limits_.deadline).count()));
    daemon_ = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
                               &accessHandler, this, MHD_OPTION_LISTEN_SOCKET, listenFd_,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, memory, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
                               // Every client of this server is on this machine, and nearly all
                               // come from 127.0.0.1, the page included: a limit per address below
                               // the total would shut the page out with a flood.
                               MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_CONNECTION_TIMEOUT,
                               timeout, MHD_OPTION_NOTIFY_COMPLETED, &completed, this, MHD_OPTION_NOTIFY_CONNECTION,
                               &connectionNotice, this, MHD_OPTION_END);
    if (!daemon_) {
      serving_ = false;
      return fail("web shell: the HTTP server did not start");
    }
    listenFd_ = -1;  // the server's now
    housekeeper_ = std::thread([this] { housekeeping(); });
    wake_.wait(lock, [this] { return !serving_; });
  }
  return {};
}

void WebShell::stop() {
  std::lock_guard stopping(stopMutex_);
  std::vector<MHD_Connection*> waiting;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !serving_) return;
    stopping_ = true;
    for (Stream* s : streams_) {
      s->closed = true;
      if (s->paused) {
        s->paused = false;
        waiting.push_back(s->connection);
      }
    }
  }
  wake_.notify_all();
  resume(waiting);
  // The calls being answered finish and hand their connections back.
  calls_.shutdown();
  if (housekeeper_.joinable()) housekeeper_.join();
  std::unique_lock lock(mutex_);
  if (daemon_) {
    wake_.wait(lock, [this] { return suspended_ == 0; });
    MHD_Daemon* d = daemon_;
    daemon_ = nullptr;
    lock.unlock();
    MHD_stop_daemon(d);
    lock.lock();
  }
  serving_ = false;
  wake_.notify_all();
}

void WebShell::resume(const std::vector<MHD_Connection*>& connections) {
  for (MHD_Connection* c : connections) MHD_resume_connection(c);
}

void WebShell::housekeeping() {
  auto nextKeepAlive = std::chrono::steady_clock::now() + kKeepAlive;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kHousekeeping);
    if (stopping_) break;
    lock.unlock();
    heads_.sweep();
    lock.lock();
    if (std::chrono::steady_clock::now() < nextKeepAlive) continue;
    nextKeepAlive = std::chrono::steady_clock::now() + kKeepAlive;
    std::vector<MHD_Connection*> waiting;
    for (Stream* s : streams_) {
      s->keepAlive = true;
      if (s->paused) {
        s->paused = false;
        waiting.push_back(s->connection);
      }
    }
    lock.unlock();
    resume(waiting);
    lock.lock();
  }
}

void WebShell::onConnection(MHD_Connection* c, MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) heads_.opened(c, info->connect_fd);
  } else {
    heads_.closed(c);
  }
}

MHD_Result WebShell::onRequest(MHD_Connection* c, Request*& r, std::string_view method, std::string_view url,
                               const char* upload, size_t* uploadSize) {
  if (!r) {
    r = new Request();
    heads_.headed(c);
    return start(c, *r, method, url);
  }
  if (r->answered) {
    *uploadSize = 0;
    return MHD_YES;
  }
  if (*uploadSize > 0) {
    // Only an authorised body gets here; a chunked one may still run past
    // the limit, and then the connection ends where it stands.
    if (r->body.size() + *uploadSize > kMaxBody) return MHD_NO;
    r->body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (!r->dispatched) {
    dispatch(c, *r);
    return MHD_YES;
  }
  unsigned status = 0;
  std::string answer;
  Headers headers;
  {
    std::lock_guard lock(mutex_);
    if (!r->done) return MHD_YES;
    if (r->held) {
      r->held = false;
      --suspended_;
      wake_.notify_all();
    }
    status = r->status;
    answer = std::move(r->answer);
    headers = std::move(r->headers);
  }
  r->answered = true;
  return send(c, status, answer, kJson, headers);
}

void WebShell::onCompleted(Request* r) {
  if (!r) return;
  {
    std::lock_guard lock(mutex_);
    if (r->held) {
      --suspended_;
      wake_.notify_all();
    }
  }
  delete r;
}

MHD_Result WebShell::start(MHD_Connection* c, Request& r, std::string_view method, std::string_view url) {
  r.answered = true;  // unless a body is to follow
  HeadSize size;
  MHD_get_connection_values(c, MHD_HEADER_KIND, &countHeader, &size);
  size.bytes += url.size() + method.size();
  if (size.lines > limits_.maxLines || size.bytes > limits_.maxBytes) {
    return refuse(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "request head is too large");
  }
  // A page reached by another name (DNS rebinding) is not served.
  std::string host = text::lowerAscii(header(c, MHD_HTTP_HEADER_HOST));
  std::string port = ":" + std::to_string(port_);
  if (host != "127.0.0.1" + port && host != "localhost" + port) {
    return refuse(c, MHD_HTTP_MISDIRECTED_REQUEST,
                  "misdirected request: Host must be 127.0.0.1" + port + " or localhost" + port);
  }
  // A page of another origin (another port on 127.0.0.1 included) gets
  // nothing, whatever it carries.
  if (hasHeader(c, MHD_HTTP_HEADER_ORIGIN) && header(c, MHD_HTTP_HEADER_ORIGIN) != origin()) {
    return refuse(c, MHD_HTTP_FORBIDDEN,
                  "forbidden: origin " + std::string(header(c, MHD_HTTP_HEADER_ORIGIN)) + " is not allowed");
  }
  // The page and its assets hold nothing secret and are served to anyone on
  // this machine; everything that acts or reports is under /bridge/.
  if (!url.starts_with(kBridgePrefix)) {
    if (announcesBody(c)) return refuse(c, MHD_HTTP_CONTENT_TOO_LARGE, "no request body is taken here");
    if (method != "GET" && method != "HEAD") return refuse(c, MHD_HTTP_NOT_FOUND, "not found");
    return answerFile(c, url);
  }
  if (!sameSecret(givenToken(c), token_)) return refuse(c, MHD_HTTP_FORBIDDEN, "forbidden: missing or wrong token");
  if (method == "GET" && url == "/bridge/events") {
    if (announcesBody(c)) return refuse(c, MHD_HTTP_CONTENT_TOO_LARGE, "no request body is taken here");
    return openEvents(c);
  }
  if (method == "POST") {
    if (url == "/bridge/call") r.route = Request::Route::call;
    if (url == "/bridge/drop") r.route = Request::Route::drop;
    if (url == "/bridge/dialog") r.route = Request::Route::dialog;
  }
  if (r.route == Request::Route::none) return refuse(c, MHD_HTTP_NOT_FOUND, "not found");
  if (!hasHeader(c, MHD_HTTP_HEADER_TRANSFER_ENCODING) && announcedLength(c) > kMaxBody) {
    return refuse(c, MHD_HTTP_CONTENT_TOO_LARGE, "request body is larger than 1 MiB");
  }
  r.answered = false;
  return MHD_YES;
}

MHD_Result WebShell::answerFile(MHD_Connection* c, std::string_view path) {
  std::string_view data;
  std::string type;
  if (path == kBridgePath) {
    data = bridge::bootstrapScript();
    type = "text/javascript; charset=utf-8";
  } else {
    const bridge::PageFile* f = page_.find(path);
    if (!f) return refuse(c, MHD_HTTP_NOT_FOUND, "not found: " + std::string(path));
    type = bridge::mimeType(f->path);
    data = f->path == "/index.html" ? std::string_view(index_) : f->data;
  }
  Headers extra{{"Accept-Ranges", "bytes"}};
  ByteRange range = pickRange(header(c, MHD_HTTP_HEADER_RANGE), data.size());
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    extra.emplace_back("Content-Range", "bytes */" + std::to_string(data.size()));
    return send(c, MHD_HTTP_RANGE_NOT_SATISFIABLE,
                bridge::errorAnswer("range not satisfiable", ErrorKind::invalidArgument), kJson, extra);
  }
  if (range.kind == ByteRange::Kind::part) {
    extra.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.first + range.count - 1) + "/" +
                                            std::to_string(data.size()));
    return send(c, MHD_HTTP_PARTIAL_CONTENT, data.substr(range.first, range.count), type, extra, true);
  }
  return send(c, MHD_HTTP_OK, data, type, extra, true);
}

void WebShell::dispatch(MHD_Connection* c, Request& r) {
  r.dispatched = true;
  {
    std::lock_guard lock(mutex_);
    r.held = true;
    ++suspended_;
  }
  MHD_suspend_connection(c);
  Request* req = &r;
  auto work = [this, c, req] {
    unsigned status = 200;
    std::string answer;
    Headers headers;
    auto body = jsonBody(req->body);
    if (!body) {
      status = 400;
      answer = bridge::errorAnswer(body.error().message(), ErrorKind::invalidArgument);
    } else if (req->route == Request::Route::call) {
      auto call = bridge::readCall(*body);
      if (!call) {
        status = 400;
        answer = bridge::errorAnswer(call.error());
      } else {
        // Calls overlap freely across requests.
        auto outcome = ops_.call(call->op, call->args);
        uint64_t last = 0;
        {
          std::lock_guard lock(mutex_);
          last = lastEvent_;
        }
        headers.emplace_back(kEventsHeader, std::to_string(last));
        answer = bridge::callAnswer(outcome);
      }
    } else if (req->route == Request::Route::drop) {
      const json::Value* paths = body->member("paths");
      std::vector<std::string> list;
      bool ok = paths && paths->isArray();
      for (size_t i = 0; ok && i < paths->items().size(); ++i) {
        ok = paths->items()[i].isString();
        if (ok) list.push_back(paths->items()[i].text());
      }
      if (!ok) {
        status = 400;
        answer = bridge::errorAnswer("\"paths\" must be a list of strings", ErrorKind::invalidArgument);
      } else {
        drops_.deliver(std::move(list));
        answer = "{}";
      }
    } else {
      const json::Value* given = body->member("answer");
      if (!given || !given->isString()) {
        status = 400;
        answer = bridge::errorAnswer("\"answer\" must be a string", ErrorKind::invalidArgument);
      } else {
        std::lock_guard lock(mutex_);
        answers_.push_back(given->text());
        answer = "{}";
      }
    }
    {
      std::lock_guard lock(mutex_);
      req->status = status;
      req->answer = std::move(answer);
      req->headers = std::move(headers);
      req->done = true;
    }
    MHD_resume_connection(c);
  };
  if (!calls_.post(work)) {
    {
      std::lock_guard lock(mutex_);
      r.status = MHD_HTTP_SERVICE_UNAVAILABLE;
      r.answer = bridge::errorAnswer("too many calls at once, or the shell is stopping", ErrorKind::busy);
      r.done = true;
    }
    MHD_resume_connection(c);
  }
}

MHD_Result WebShell::openEvents(MHD_Connection* c) {
  auto* s = new Stream();
  s->shell = this;
  s->connection = c;
  std::vector<MHD_Connection*> waiting;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      delete s;
      return refuse(c, MHD_HTTP_SERVICE_UNAVAILABLE, "the shell is stopping");
    }
    // The oldest streams make room: a page that reloads opens a new one
    // before the browser has closed the old.
    size_t open = 0;
    for (Stream* o : streams_) open += o->closed ? 0 : 1;
    for (Stream* o : streams_) {
      if (open < kMaxStreams) break;
      if (o->closed) continue;
      o->closed = true;
      --open;
      if (o->paused) {
        o->paused = false;
        waiting.push_back(o->connection);
      }
    }
    // On event-stream connect: a comment first, so a client knows it is
    // subscribed before it acts, then the number of the last event before
    // this stream, which its answers are matched against.
    s->queue.push_back(": connected\n\nevent: hello\ndata: {\"before\":" + std::to_string(lastEvent_) + "}\n\n");
    streams_.push_back(s);
  }
  resume(waiting);
  // Every realm's latest state, taken once the stream is listed so no newer
  // one can come before it; without an id, as it repeats what was sent.
  for (const auto& st : ops_.app().realmStates()) {
    if (auto m = bridge::eventMessage(app::kRealmStateEvent, json::encode(st))) {
      std::lock_guard lock(mutex_);
      s->queue.push_back("data: " + *m + "\n\n");
    }
  }
  MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, size_t{16} * 1024, &streamRead, s, &streamFree);
  if (!r) {
    streamFree(s);
    return MHD_NO;
  }
  decorate(r);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
  MHD_add_response_header(r, "X-Accel-Buffering", "no");
  MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ok;
}

ssize_t WebShell::onStreamRead(Stream& s, char* buf, size_t max) {
  std::lock_guard lock(mutex_);
  if (s.held) {
    s.held = false;
    --suspended_;
    wake_.notify_all();
  }
  if (s.outPos == s.out.size()) {
    s.out.clear();
    s.outPos = 0;
    if (!s.closed) {
      for (auto& m : s.queue) s.out.append(m);
      s.queue.clear();
      if (s.out.empty() && s.keepAlive) s.out = ": keep-alive\n\n";
      s.keepAlive = false;
    }
    if (s.out.empty()) {
      if (s.closed) return MHD_CONTENT_READER_END_OF_STREAM;
      // Nothing to send: the server leaves the connection alone until an
      // event or a keep-alive resumes it.
      s.paused = s.held = true;
      ++suspended_;
      MHD_suspend_connection(s.connection);
      return 0;
    }
  }
  size_t n = std::min(max, s.out.size() - s.outPos);
  // A stream of bytes, not a C string: nothing to terminate.
  std::memcpy(buf, s.out.data() + s.outPos, n);  // NOLINT(bugprone-not-null-terminated-result)
  s.outPos += n;
  return static_cast<ssize_t>(n);
}

void WebShell::onStreamEnd(Stream* s) {
  {
    std::lock_guard lock(mutex_);
    if (s->held) {
      --suspended_;
      wake_.notify_all();
    }
    std::erase(streams_, s);
  }
  delete s;
}

void WebShell::emit(std::string_view name, std::string payloadJson) {
  auto message = bridge::eventMessage(name, payloadJson);
  if (!message) return;  // a sender's bug; the page cannot read it either
  std::vector<MHD_Connection*> waiting;
  {
    std::lock_guard lock(mutex_);
    std::string framed = "id: " + std::to_string(++lastEvent_) + "\ndata: " + *message + "\n\n";
    for (Stream* s : streams_) {
      if (s->closed) continue;
      s->queue.push_back(framed);
      if (s->paused) {
        s->paused = false;
        waiting.push_back(s->connection);
      }
    }
  }
  resume(waiting);
}

Result<std::string> WebShell::chooseFolder(std::string_view) {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return fail("no folder dialog available");
  std::string a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

}  // namespace taldrove::shell
