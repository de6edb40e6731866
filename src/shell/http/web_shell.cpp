#include "shell/http/web_shell.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/json/value.h"
#include "core/json/write.h"
#include "shell/bridge/messages.h"

namespace taldrove::shell {

namespace {

constexpr const char* kBridgePath = "/__launcher/bridge.js";
constexpr std::string_view kBridgePrefix = "/bridge/";
constexpr const char* kTokenHeader = "X-Launcher-Token";
constexpr const char* kJson = "application/json";
constexpr const char* kEventsHeader = "X-Launcher-Events";
// An idle event stream gets a comment this often, which also tells the shell
// that a browser has gone away.
constexpr auto kKeepAlive = std::chrono::seconds(15);

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The token a request carries: the header (the page), else ?token= (programs).
std::string givenToken(const httplib::Request& req) {
  if (req.has_header(kTokenHeader)) return req.get_header_value(kTokenHeader);
  return req.get_param_value("token");
}

class InlineQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

void reply(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kJson);
}

// The JSON body of a POST, or the reason it cannot be one.
Result<json::Value> jsonBody(const httplib::Request& req) {
  auto v = json::parse(req.body);
  if (!v) return failWrap("malformed JSON", std::move(v).error());
  if (!v->isObject()) return fail("the request body must be a JSON object");
  return v;
}

}  // namespace

Result<std::string> randomToken() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failSys("token: getrandom", errno);
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

WebShell::WebShell(app::OperationTable& ops, bridge::Page page, std::string token)
    : ops_(ops), page_(page), token_(std::move(token)) {}

WebShell::~WebShell() { stop(); }

Result<std::shared_ptr<WebShell>> WebShell::create(app::OperationTable& ops, bridge::Page page,
                                                   const Options& options) {
  std::string token = options.token.empty() ? TRY(randomToken()) : options.token;
  auto shell = std::make_shared<WebShell>(ops, page, std::move(token));
  shell->routes();
  WebShell* raw = shell.get();
  shell->gate_ = std::make_unique<RequestGate>(options.limits, shell->token_,
                                               [raw](SocketStream& s) { raw->server_.answer(s); });
  shell->server_.onSocket = [raw](int sock) { raw->gate_->admit(sock); };
  int port = options.port;
  if (port == 0) {
    port = shell->server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) return fail("listen on 127.0.0.1: no free port");
  } else if (!shell->server_.bind_to_port("127.0.0.1", port)) {
    return fail("listen on 127.0.0.1:" + std::to_string(port) + ": address in use or not allowed");
  }
  shell->port_ = port;
  if (!shell->server_.widenBacklog(1024)) return failSys("listen on 127.0.0.1", errno);
  return shell;
}

std::string WebShell::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string WebShell::url() const { return origin() + "/?token=" + token_; }

Result<void> WebShell::run() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return {};  // stopped before it began
    serving_ = true;
  }
  bool clean = server_.listen_after_bind();
  std::lock_guard lock(mutex_);
  serving_ = false;
  if (!clean && !stopping_) return fail("web shell: the server stopped unexpectedly");
  return {};
}

void WebShell::stop() {
  bool begun = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    begun = serving_;
  }
  wake_.notify_all();
  // httplib forgets a stop that comes before its loop is running, and a
  // signal may well arrive that early; wait for the loop to run (or end).
  auto serving = [this] {
    std::lock_guard lock(mutex_);
    return serving_;
  };
  while (begun && !server_.is_running() && serving()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_.stop();
  // Waits for the requests being answered; event streams end at once.
  if (gate_) gate_->stop();
}

bool WebShell::authorised(const httplib::Request& req, httplib::Response& res) const {
  // A page of another origin (another port on 127.0.0.1 included) gets
  // nothing, whatever it carries.
  if (req.has_header("Origin") && req.get_header_value("Origin") != origin()) {
    reply(res, 403, bridge::errorAnswer("forbidden: origin " + req.get_header_value("Origin") + " is not allowed"));
    return false;
  }
  // The page and its assets hold nothing secret and are served to anyone on
  // this machine; everything that acts or reports is under /bridge/.
  if (!req.path.starts_with(kBridgePrefix)) return true;
  if (!sameSecret(givenToken(req), token_)) {
    reply(res, 403, bridge::errorAnswer("forbidden: missing or wrong token"));
    return false;
  }
  return true;
}

void WebShell::routes() {
  // The accept loop only hands each socket to the gate, which never blocks.
  server_.new_task_queue = [] { return new InlineQueue(); };
  server_.set_payload_max_length(kMaxBody);
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    // No other page may frame the launcher, run scripts in it or talk to
    // anything but this origin from it; no address of it is passed on in a
    // Referer, and other sites cannot embed its files or hold its window.
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy", std::string(bridge::contentSecurityPolicy()));
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cross-Origin-Resource-Policy", "same-origin");
    res.set_header("Cross-Origin-Opener-Policy", "same-origin");
    return authorised(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                : httplib::Server::HandlerResponse::Handled;
  });
  server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 413) {
      reply(res, 413, bridge::errorAnswer("request body is larger than 1 MiB"));
    } else if (res.status == 404) {
      reply(res, 404, bridge::errorAnswer("not found"));
    } else {
      reply(res, res.status, bridge::errorAnswer("bad request (HTTP " + std::to_string(res.status) + ")"));
    }
  });

  server_.Post("/bridge/call", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = jsonBody(req);
    if (!body) return reply(res, 400, bridge::errorAnswer(body.error().message(), ErrorKind::InvalidArgument));
    auto call = bridge::readCall(*body);
    if (!call) return reply(res, 400, bridge::errorAnswer(call.error()));
    // Runs on this request's worker; calls overlap freely across requests.
    auto outcome = ops_.call(call->op, call->args);
    uint64_t last = 0;
    {
      std::lock_guard lock(mutex_);
      last = lastEvent_;
    }
    res.set_header(kEventsHeader, std::to_string(last));
    reply(res, 200, bridge::callAnswer(outcome));
  });

  server_.Get("/bridge/events", [this](const httplib::Request&, httplib::Response& res) { openEvents(res); });

  server_.Post("/bridge/drop", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = jsonBody(req);
    if (!body) return reply(res, 400, bridge::errorAnswer(body.error().message()));
    const json::Value* paths = body->member("paths");
    if (!paths || !paths->isArray()) return reply(res, 400, bridge::errorAnswer("\"paths\" must be a list of strings"));
    std::vector<std::string> list;
    for (const auto& p : paths->items()) {
      if (!p.isString()) return reply(res, 400, bridge::errorAnswer("\"paths\" must be a list of strings"));
      list.push_back(p.text());
    }
    drops_.deliver(std::move(list));
    reply(res, 200, "{}");
  });

  server_.Post("/bridge/dialog", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = jsonBody(req);
    if (!body) return reply(res, 400, bridge::errorAnswer(body.error().message()));
    const json::Value* answer = body->member("answer");
    if (!answer || !answer->isString()) return reply(res, 400, bridge::errorAnswer("\"answer\" must be a string"));
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(answer->text());
    }
    reply(res, 200, "{}");
  });

  server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serveFile(req, res); });
}

void WebShell::serveFile(const httplib::Request& req, httplib::Response& res) const {
  if (req.path == kBridgePath) {
    res.set_content(std::string(bridge::bootstrapScript()), "text/javascript; charset=utf-8");
    return;
  }
  const bridge::PageFile* f = page_.find(req.path);
  if (!f) return reply(res, 404, bridge::errorAnswer("not found: " + req.path));
  std::string_view type = bridge::mimeType(f->path);
  if (f->path == "/index.html") {
    res.set_content(bridge::injectIntoHead(f->data, std::string("<script src=\"") + kBridgePath + "\"></script>"),
                    std::string(type));
    return;
  }
  res.set_content(std::string(f->data), std::string(type));
}

void WebShell::openEvents(httplib::Response& res) {
  auto stream = std::make_shared<Stream>();
  {
    std::lock_guard lock(mutex_);
    stream->before = lastEvent_;
    streams_.push_back(stream);
  }
  // Every realm's latest state, taken once the stream is listed so no newer
  // one can come before it; without an id, as it repeats what was sent.
  for (const auto& st : ops_.app().realmStates()) {
    std::lock_guard lock(mutex_);
    if (auto m = bridge::eventMessage(app::kRealmStateEvent, json::encode(st)))
      stream->queue.push_back("data: " + *m + "\n\n");
  }
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider(
      "text/event-stream", [this, stream](size_t, httplib::DataSink& sink) { return pumpEvents(stream, sink); },
      [this, stream](bool) {
        std::lock_guard lock(mutex_);
        std::erase(streams_, stream);
      });
}

// Called again and again for one event stream until it returns false; each
// call waits for the next events, writes them and returns.
bool WebShell::pumpEvents(const std::shared_ptr<Stream>& s, httplib::DataSink& sink) {
  std::deque<std::string> batch;
  bool first = false;
  {
    std::unique_lock lock(mutex_);
    if (!s->hello) {
      s->hello = first = true;
    } else {
      wake_.wait_for(lock, kKeepAlive, [&] { return stopping_ || !s->queue.empty(); });
    }
    if (stopping_) return false;
    batch.swap(s->queue);
  }
  std::string out;
  // A comment first, so a client knows it is subscribed before it acts.
  if (first) out = ": connected\n\nevent: hello\ndata: {\"before\":" + std::to_string(s->before) + "}\n\n";
  for (const auto& m : batch) out.append(m);
  if (out.empty()) out = ": keep-alive\n\n";
  return sink.write(out.data(), out.size());
}

void WebShell::emit(std::string_view name, std::string payloadJson) {
  auto message = bridge::eventMessage(name, payloadJson);
  if (!message) return;  // a sender's bug; the page cannot read it either
  {
    std::lock_guard lock(mutex_);
    std::string framed = "id: " + std::to_string(++lastEvent_) + "\ndata: " + *message + "\n\n";
    for (auto& s : streams_) s->queue.push_back(framed);
  }
  wake_.notify_all();
}

Result<std::string> WebShell::chooseFolder(std::string_view) {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return fail("no folder dialog available");
  std::string a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

}  // namespace taldrove::shell
