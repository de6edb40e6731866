#include "core/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <stop_token>

#include "core/error/kind.h"
#include "core/net/url.h"
#include "core/text/ascii.h"

namespace taldrove::net {

namespace {

using Clock = std::chrono::steady_clock;

// The longest one wait inside curl may last before the loop looks at the
// clock again; cancellation itself wakes the wait at once.
constexpr std::chrono::milliseconds kPollSlice{250};
// Idle transfer slots (each with its own live connections) kept for reuse.
constexpr size_t kMaxIdleSlots = 16;

using text::equalsIgnoringAsciiCase;
using text::trimBlanks;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer slot: an easy handle and the multi handle it runs in. The
// multi handle owns the connection cache, so a slot keeps its connections
// open between requests. A slot serves one request at a time; slots move
// freely between threads.
struct Slot {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::string origin;  // where its newest connection points

  Slot() : easy(curl_easy_init()), multi(curl_multi_init()) {}
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
};

// What one transfer collects while curl calls back. Callbacks run on the
// thread that called fetch()/stream().
// A file served compressed (nginx's gzip_static always, an object store
// that keeps the .gz) cannot be written as the file: say what the realm's
// operator has to change rather than failing later on its size or digest.
Result<void> refuseEncoded(const Response& r) {
  if (r.status < 200 || r.status >= 300) return {};
  auto coding = r.header("Content-Encoding");
  if (!coding) return {};
  std::string_view v = trimBlanks(*coding);
  if (v.empty() || equalsIgnoringAsciiCase(v, "identity")) return {};
  return fail(Error::withCause(r.effectiveUrl + ": the server sent the file with Content-Encoding: " + std::string(v) +
                                   "; the realm's server must serve patch, client and add-on files as they are",
                               Error::of(kErrContentEncoded)));
}

struct Transfer {
  CURL* easy = nullptr;
  Response response;
  // The stall clock: runs once the connection is ready for the request (the
  // connect limit covers what comes before) and restarts with every byte.
  bool ready = false;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t sent = 0, received = 0;
  Headers pending;         // headers of the reply being received
  bool announced = false;  // onResponse has run
  bool decodeContent = false;
  const BodySink* sink = nullptr;
  const Context* ctx = nullptr;
  RateLimiter* limiter = nullptr;
  // fetch(): collect into response.body up to maxBytes.
  bool collect = false;
  size_t maxBytes = 0;
  bool stoppedAtLimit = false;
  std::optional<Error> sinkError;
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  void finishHead() {
    if (announced) return;
    announced = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    response.headers = std::move(pending);
    pending.clear();
    char* eff = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) response.effectiveUrl = eff;
    response.contentLength = -1;
    if (auto cl = response.header("Content-Length")) {
      std::string_view v = trimBlanks(*cl);
      int64_t n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec == std::errc() && p == v.data() + v.size() && n >= 0) response.contentLength = n;
    }
  }

  Result<void> announce() {
    if (announced) return {};
    finishHead();
    if (!decodeContent) TRY(refuseEncoded(response));
    if (sink && sink->onResponse) return sink->onResponse(response);
    return {};
  }
};

bool hasHeader(const Headers& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& kv) { return equalsIgnoringAsciiCase(kv.first, name); });
}

// The blank line after a head: announce the reply now, unless it is an
// interim 1xx or a redirect that curl is about to follow. Waiting for the
// first body byte would turn a reply whose body breaks off at once into "no
// reply", losing its status.
bool endOfHead(Transfer* t) {
  if (t->announced) return true;  // trailers of a chunked body
  long code = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 100 && code < 200) return true;
  if (code >= 300 && code < 400 && code != 304 && hasHeader(t->pending, "Location")) return true;
  if (auto r = t->announce(); !r) {
    t->sinkError = std::move(r).error();
    return false;
  }
  return true;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->lastActivity = Clock::now();
  std::string_view line(data, len);
  if (line.empty()) return len;
  if (trimBlanks(line).empty()) return endOfHead(t) ? len : 0;
  if (line.starts_with("HTTP/")) {
    // A new reply (after a redirect or an interim 1xx): only the last counts.
    t->pending.clear();
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->pending.empty()) {
    // An obsolete folded continuation of the previous header.
    auto& v = t->pending.back().second;
    v += ' ';
    v += trimBlanks(line);
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->pending.emplace_back(std::string(trimBlanks(line.substr(0, colon))),
                          std::string(trimBlanks(line.substr(colon + 1))));
  return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->lastActivity = Clock::now();
  if (!t->announced) {
    if (auto r = t->announce(); !r) {
      t->sinkError = std::move(r).error();
      return 0;
    }
  }
  // Waiting for the speed limit is no stall: the clock restarts after it.
  if (t->limiter && !t->limiter->take(static_cast<int64_t>(len), t->ctx->stopToken())) {
    auto stopped = t->ctx->err();
    t->sinkError = stopped ? Error::of(kErrCanceled) : std::move(stopped).error();
    return 0;
  }
  t->lastActivity = Clock::now();
  if (t->collect) {
    size_t room = t->maxBytes - t->response.body.size();
    if (len > room) {
      t->response.body.append(data, room);
      t->response.truncated = true;
      t->stoppedAtLimit = true;
      return 0;  // stop reading: what lies beyond the limit is not wanted
    }
    t->response.body.append(data, len);
    return len;
  }
  if (t->sink && t->sink->onData) {
    if (auto r = t->sink->onData(std::string_view(data, len)); !r) {
      t->sinkError = std::move(r).error();
      return 0;
    }
  }
  return len;
}

// The connection is up (new or reused) and the request is about to go out.
int onReady(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->ready = true;
  t->lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Upload progress counts as activity too: a large POST body going out is
// not a stall.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (ulnow != t->sent || dlnow != t->received) {
    t->sent = ulnow;
    t->received = dlnow;
    t->lastActivity = Clock::now();
  }
  return 0;
}

std::string stallText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientOptions options) : options_(std::move(options)) {
    share_ = curl_share_init();
    // DNS answers and TLS sessions are shared by every slot, so a new
    // connection to a known host skips the lookup and resumes its TLS
    // session. Connections themselves stay with their slot: curl does not
    // support one connection cache used by concurrent threads.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  ~CurlClient() override {
    idle_.clear();  // slots reference the share handle: they go first
    if (share_) curl_share_cleanup(share_);
  }

  bool ok() const { return share_ != nullptr; }

  Result<Response> fetch(const Context& ctx, const Request& req, size_t maxBytes) override {
    Transfer t;
    t.collect = true;
    t.maxBytes = maxBytes;
    t.decodeContent = req.decodeContent;
    TRY(run(ctx, req, t));
    return std::move(t.response);
  }

  Result<Response> stream(const Context& ctx, const Request& req, const BodySink& sink) override {
    Transfer t;
    t.sink = &sink;
    t.decodeContent = req.decodeContent;
    TRY(run(ctx, req, t));
    return std::move(t.response);
  }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlClient*>(user)->locks_[static_cast<size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlClient*>(user)->locks_[static_cast<size_t>(data) % kLocks].unlock();
  }

  std::unique_ptr<Slot> takeSlot(const std::string& origin) {
    {
      std::lock_guard g(poolMutex_);
      if (!idle_.empty()) {
        // The most recently used slot that talks to this origin, else the newest.
        auto it = std::find_if(idle_.rbegin(), idle_.rend(), [&](const auto& s) { return s->origin == origin; });
        auto pick = it == idle_.rend() ? std::prev(idle_.end()) : std::prev(it.base());
        auto slot = std::move(*pick);
        idle_.erase(pick);
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    if (!slot->easy || !slot->multi) return nullptr;
    return slot;
  }

  void giveBack(std::unique_ptr<Slot> slot) {
    std::lock_guard g(poolMutex_);
    idle_.push_back(std::move(slot));
    if (idle_.size() > kMaxIdleSlots) idle_.erase(idle_.begin());
  }

  Result<void> configure(CURL* e, const Request& req, Transfer& t, curl_slist*& headers) {
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_SHARE, share_);
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Only the web's own schemes, also after a redirect.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, options_.userAgent.c_str());
    // "": every coding this curl can decode, and the body arrives decoded.
    if (req.decodeContent) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    if (req.receiveBuffer > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(req.receiveBuffer));
    if (options_.connectTimeout.count() > 0)
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
    // A peer that vanished without a word (a dropped NAT entry, a pulled
    // cable) is found by the kernel's probes on idle kept-alive connections.
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 15L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 5L);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &onReady);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf.data());

    if (req.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (req.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    } else {
      return fail("unsupported method " + quote(req.method));
    }

    bool userExpect = false;
    for (const auto& [name, value] : req.headers) {
      // A line break would let a value start a header (or a request) of its own.
      if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
        return fail("invalid header " + quote(name));
      if (equalsIgnoringAsciiCase(name, "Expect")) userExpect = true;
      // "Name;" is curl's way to send a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    // Small bodies go out at once instead of waiting for "100 Continue".
    if (req.method == "POST" && !userExpect) headers = curl_slist_append(headers, "Expect:");
    if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    return {};
  }

  Result<void> run(const Context& ctx, const Request& req, Transfer& t) {
    std::string what = req.method + " " + req.url;
    if (req.url.empty()) return failWrap(what, Error("empty address"));
    if (auto e = ctx.err(); !e) return failWrap(what, std::move(e).error());
    t.ctx = &ctx;
    t.limiter = options_.limiter.get();

    std::optional<Clock::time_point> deadline = ctx.deadline();
    if (req.timeout.count() > 0) {
      auto own = Clock::now() + req.timeout;
      if (!deadline || own < *deadline) deadline = own;
    }

    // A slot that already holds a connection there, when one is idle.
    std::string origin = originOf(req.url);
    auto slot = takeSlot(origin);
    if (!slot) return failWrap(what, Error("cannot create a curl handle"));
    t.easy = slot->easy;

    curl_slist* headers = nullptr;
    auto cleanupHeaders = [&] {
      if (headers) curl_slist_free_all(headers);
      headers = nullptr;
    };
    if (auto c = configure(slot->easy, req, t, headers); !c) {
      cleanupHeaders();
      giveBack(std::move(slot));
      return failWrap(what, std::move(c).error());
    }

    CURLM* multi = slot->multi;
    if (curl_multi_add_handle(multi, slot->easy) != CURLM_OK) {
      cleanupHeaders();
      return failWrap(what, Error("cannot start the transfer"));
    }

    Result<void> outcome;
    {
      // Cancellation wakes the wait inside curl at once.
      std::stop_callback wake(ctx.stopToken(), [multi] { curl_multi_wakeup(multi); });
      outcome = loop(ctx, multi, deadline, t);
    }

    CURLcode code = CURLE_OK;
    bool finished = false;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == slot->easy) {
        code = m->data.result;
        finished = true;
      }
    }
    if (code == CURLE_WRITE_ERROR && t.stoppedAtLimit) code = CURLE_OK;
    Result<void> late;
    if (outcome && finished && code == CURLE_OK && !t.sinkError && !t.announced) {
      // No body at all (HEAD, 204, 304, empty): the head is all there is.
      late = t.announce();
    }
    curl_multi_remove_handle(multi, slot->easy);
    curl_easy_setopt(slot->easy, CURLOPT_ERRORBUFFER, nullptr);
    cleanupHeaders();
    slot->origin = origin;
    giveBack(std::move(slot));
    t.easy = nullptr;

    if (!outcome) return failWrap(what, std::move(outcome).error());
    if (t.sinkError) return fail(std::move(*t.sinkError));
    if (!finished) return failWrap(what, Error("transfer did not finish"));
    if (code != CURLE_OK) {
      std::string msg = curl_easy_strerror(code);
      if (t.errbuf[0] != '\0') msg += std::string(" (") + t.errbuf.data() + ")";
      return failWrap(what, kindError(kNetwork, std::move(msg)));
    }
    if (!late) return fail(std::move(late).error());
    return {};
  }

  Result<void> loop(const Context& ctx, CURLM* multi, std::optional<Clock::time_point> deadline,
                    const Transfer& t) const {
    const auto stall = options_.stallTimeout;
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) return fail(std::string("curl: ") + curl_multi_strerror(mc));
      if (running == 0) return {};
      if (ctx.stopToken().stop_requested()) return fail(kErrCanceled);
      auto now = Clock::now();
      if (auto e = ctx.err(); !e) return fail(std::move(e).error());
      if (deadline && now >= *deadline) return fail(kErrDeadlineExceeded);
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPollSlice);
      if (t.ready && stall.count() > 0) {
        if (now - t.lastActivity >= stall)
          return fail(Error::withCause("transfer stalled: no data for " + stallText(stall), Error::of(kErrStalled)));
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(t.lastActivity + stall - now));
      }
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
        wait = std::min(wait, left);
      }
      mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 1)), nullptr);
      if (mc != CURLM_OK) return fail(std::string("curl: ") + curl_multi_strerror(mc));
    }
  }

  static constexpr size_t kLocks = 8;
  ClientOptions options_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> locks_;
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<Slot>> idle_;
};

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalsIgnoringAsciiCase(k, name)) return v;
  }
  return std::nullopt;
}

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  globalInit();
  auto c = std::make_shared<CurlClient>(std::move(options));
  if (!c->ok()) return fail("http client: cannot create a curl share handle");
  return std::shared_ptr<Client>(std::move(c));
}

}  // namespace taldrove::net
