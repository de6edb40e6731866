/*
 * Checks the HTTP client end to end against servers run inside the test process, with handlers
 * written as lambdas next to the assertions they serve. A typical test registers handlers, starts
 * the server, takes a URL from it, then calls fetch for a buffered body or stream for one handed
 * to a sink in pieces. Well-formed replies come from HttpServer; FaultServer and a bare listener
 * give raw control over bytes, silence and closing. Handlers run on other threads than the test
 * body, so state shared with them is atomic, locked or left unchanged while requests run.
 */
#include "core/net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "support/fault_server.h"
#include "support/gzip.h"
#include "support/http_server.h"
#include "support/numbers.h"
#include "support/tcp_listener.h"

namespace taldrove::net {
namespace {

using namespace std::chrono_literals;
using testkit::HttpServer;

Request req(std::string url, std::string method = "GET") {
  Request r;
  r.url = std::move(url);
  r.method = std::move(method);
  return r;
}
// Takes the request by value and returns the changed copy, so calls nest around req() without
// altering a request the caller still holds.
Request withTimeout(Request r, std::chrono::milliseconds t) {
  r.timeout = t;
  return r;
}
Request withHeaders(Request r, Headers h) {
  r.headers = std::move(h);
  return r;
}

// Uses EXPECT because gtest's ASSERT macros return without a value, which does not compile in a
// function that returns a pointer.
std::shared_ptr<Client> newClient() {
  auto c = Client::create();
  EXPECT_TRUE(c.has_value());
  return *c;
}

// Holds a handler until released or until its own limit passes, so a stalled
// reply never keeps the server from stopping.
struct Stall {
  // Atomic because the test thread sets it while a handler thread polls it.
  std::atomic<bool> released{false};
  // Polls every 5 ms, so a release is noticed almost at once. The steady clock keeps the limit
  // right even if the wall clock is changed meanwhile.
  void hold(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!released && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  }
};

TEST(HttpClient, GetSendsHeadersAndReturnsReply) {
  HttpServer srv;
  srv.server().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("ETag", "\"abc\"");
    res.set_header("X-Echo", req.get_header_value("X-Test"));
    res.set_content("hello world", "text/plain");
  });
  srv.start();
  auto c = newClient();
  // The cap of 1 MiB is far above the 11 bytes of "hello world", so the reply must come back whole
  // and not marked as truncated.
  auto r = c->fetch(Context(), withHeaders(req(srv.url("/hello")), {{"X-Test", "one two"}}), 1 << 20);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello world");
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->contentLength, 11);
  // The header is sent as "ETag" and looked up as "etag", and X-Echo is looked up in capitals:
  // names must match whatever their case.
  EXPECT_EQ(r->header("etag").value_or(""), "\"abc\"");
  EXPECT_EQ(r->header("X-ECHO").value_or(""), "one two");
  EXPECT_EQ(r->effectiveUrl, srv.url("/hello"));
}

TEST(HttpClient, HeadAndPost) {
  HttpServer srv;
  // httplib serves HEAD through the GET handler, so this one registration gives the HEAD request
  // below a length of 12345 and no body.
  srv.server().Get("/f", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(12345, 'x'), "application/octet-stream");
  });
  srv.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
  });
  srv.start();
  auto c = newClient();

  // The limit of 100 applies to body bytes, not to the announced length: contentLength must still
  // be 12345.
  auto head = c->fetch(Context(), req(srv.url("/f"), "HEAD"), 100);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->contentLength, 12345);
  EXPECT_TRUE(head->body.empty());

  // The handler joins the received Content-Type and body with "|", so one comparison shows that
  // both arrived unchanged.
  Request p = withHeaders(req(srv.url("/echo"), "POST"), {{"Content-Type", "application/json"}});
  p.body = R"({"a":1})";
  auto post = c->fetch(Context(), p, 1000);
  ASSERT_TRUE(post) << post.error().message();
  EXPECT_EQ(post->status, 201);
  EXPECT_EQ(post->body, R"(application/json|{"a":1})");
}

// An error status is still a successful call. Callers must look at status themselves; a failed
// result means that no usable reply was obtained.
TEST(HttpClient, AnyStatusIsAResult) {
  HttpServer srv;
  srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  srv.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  srv.start();
  auto c = newClient();
  auto a = c->fetch(Context(), req(srv.url("/missing")), 100);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(a->body, "nope");
  auto b = c->fetch(Context(), req(srv.url("/empty")), 100);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 204);
}

TEST(HttpClient, FetchCutsAtMaxBytes) {
  HttpServer srv;
  srv.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(300000, 'b'), "application/octet-stream");
  });
  srv.start();
  auto c = newClient();
  struct Case {
    size_t max;
    size_t want;
    bool truncated;
  };
  // Pins the boundary for a body of 300000 bytes. A limit equal to the size is not truncation,
  // while 299999 loses one byte and sets the flag. A limit of 0 still succeeds with status 200, an
  // empty body and truncated set.
  for (auto tc : {Case{300000, 300000, false}, Case{299999, 299999, true}, Case{10, 10, true}, Case{0, 0, true}}) {
    auto r = c->fetch(Context(), req(srv.url("/big")), tc.max);
    ASSERT_TRUE(r) << tc.max << ": " << r.error().message();
    EXPECT_EQ(r->status, 200) << tc.max;
    EXPECT_EQ(r->body.size(), tc.want) << tc.max;
    EXPECT_EQ(r->truncated, tc.truncated) << tc.max;
  }
}

TEST(HttpClient, FollowsRedirectsUpToTen) {
  HttpServer srv;
  // /hop/n redirects to /hop/n-1 until 0, so the number in the URL is the count of redirects
  // needed to arrive. Only the redirects carry X-Hop, so finding it on the final reply would mean
  // that headers leaked from an earlier hop.
  srv.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = testkit::numberIn<int>(req.matches[1].str());
    if (n == 0) {
      res.set_content("arrived", "text/plain");
      return;
    }
    res.set_redirect("/hop/" + std::to_string(n - 1), 302);
    res.set_header("X-Hop", std::to_string(n));
  });
  srv.start();
  auto c = newClient();
  auto ok = c->fetch(Context(), req(srv.url("/hop/10")), 100);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "arrived");
  EXPECT_EQ(ok->effectiveUrl, srv.url("/hop/0"));
  // Only the final reply's headers.
  EXPECT_FALSE(ok->header("X-Hop").has_value());

  // Needs eleven redirects, one more than the client follows, and must fail instead of returning
  // the last 302 as a result.
  auto tooMany = c->fetch(Context(), req(srv.url("/hop/11")), 100);
  ASSERT_FALSE(tooMany);
  EXPECT_NE(tooMany.error().message().find("redirect"), std::string::npos) << tooMany.error().message();
}

TEST(HttpClient, RefusesOtherSchemesAndHeaderInjection) {
  auto c = newClient();
  EXPECT_FALSE(c->fetch(Context(), req("file:///etc/passwd"), 100));
  HttpServer srv;
  // The scheme rule has to hold for redirect targets too, not just for the URL the caller passes
  // in.
  srv.server().Get(
      "/r", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd", 302); });
  srv.start();
  EXPECT_FALSE(c->fetch(Context(), req(srv.url("/r")), 100));
  // Fetching /r fails anyway because of its redirect, so the message is checked to show that the
  // line break in the header value was the cause.
  auto bad = c->fetch(Context(), withHeaders(req(srv.url("/r")), {{"X-A", "b\r\nX-Evil: 1"}}), 100);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("invalid header"), std::string::npos);
  // An error status from the server would count as a result, so a failure here means the client
  // itself turns the method down.
  EXPECT_FALSE(c->fetch(Context(), req(srv.url("/r"), "PUT"), 100));
}

TEST(HttpClient, ConnectionRefusedNamesTheRequest) {
  // Starting and then stopping a server yields a URL whose port was just in use and now has no
  // listener.
  HttpServer srv;
  srv.start();
  std::string url = srv.url("/x");
  srv.stop();
  auto c = newClient();
  auto r = c->fetch(Context(), req(url), 100);
  ASSERT_FALSE(r);
  // rfind with position 0 can match only at the start, so this tests that the message begins with
  // the method and URL.
  EXPECT_EQ(r.error().message().rfind("GET " + url + ": ", 0), 0u) << r.error().message();
}

// Object stores and gzip_static send a stored .gz with Content-Encoding
// whether or not it was asked for. Documents are read decoded; a file's
// bytes would not be the file's, so its reply fails with what to change.
TEST(HttpClient, ContentEncodingDecodedForDocumentsRefusedForFiles) {
  // 5012 characters, mostly one repeated letter, so the packed form is much smaller than the text
  // and the two cannot be confused.
  const std::string text = std::string(5000, 'a') + "document end";
  const std::string packed = testkit::gzip(text);
  HttpServer srv;
  srv.server().Get("/gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(packed, "application/json");
  });
  srv.server().Get("/identity", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "identity");
    res.set_content(text, "application/octet-stream");
  });
  srv.start();
  auto c = newClient();

  Request doc = req(srv.url("/gz"));
  doc.decodeContent = true;
  auto r = c->fetch(Context(), doc, 1 << 20);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, text);
  // The caller's limit counts decoded bytes, so a small bomb cannot grow past it.
  auto cut = c->fetch(Context(), doc, 100);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_TRUE(cut->truncated);
  // Exactly 100 of the 5012 decoded bytes are kept.
  EXPECT_EQ(cut->body.size(), 100u);

  struct Case {
    const char* method;
    bool streamed;
  };
  // Without decodeContent the same URL must fail whether streamed or fetched. HEAD is included
  // because it has no body: the header alone has to trigger the refusal.
  for (const Case& k : {Case{"GET", true}, Case{"GET", false}, Case{"HEAD", false}}) {
    SCOPED_TRACE(std::string(k.method) + (k.streamed ? " stream" : " fetch"));
    // Only the streamed case passes the sink on, and there the flag shows that the refusal comes
    // before any packed bytes reach the caller.
    bool sawData = false;
    BodySink sink{.onResponse = [](const Response&) -> Result<void> { return {}; },
                  .onData = [&](std::string_view) -> Result<void> {
                    sawData = true;
                    return {};
                  }};
    auto file = k.streamed ? c->stream(Context(), req(srv.url("/gz"), k.method), sink)
                           : c->fetch(Context(), req(srv.url("/gz"), k.method), 1 << 20);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().is(kErrContentEncoded)) << file.error().message();
    EXPECT_NE(file.error().message().find("Content-Encoding: gzip; the realm's server must serve patch, client and "
                                          "add-on files as they are"),
              std::string::npos)
        << file.error().message();
    EXPECT_FALSE(sawData);
  }
  // "identity" means the body is not transformed, so the header's mere presence must not cause a
  // refusal.
  auto plain = c->fetch(Context(), req(srv.url("/identity")), 1 << 20);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->body, text);
}

TEST(HttpClient, StreamCallsOnResponseOnceBeforeData) {
  HttpServer srv;
  std::string payload(1 << 20, '\0');
  // Since 7 is odd, each run of 256 bytes holds every byte value once, zero included; index 37
  // gives 259, stored as 3. Treating the body as text, or losing or swapping most pieces, would
  // show in the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  srv.server().Get("/s", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  srv.server().Get("/none", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  srv.start();
  auto c = newClient();

  int responses = 0;
  std::string got;
  BodySink sink;
  sink.onResponse = [&](const Response& head) -> Result<void> {
    ++responses;
    // Nothing may have reached onData yet; this is what proves the order of the two callbacks.
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.contentLength, static_cast<int64_t>(payload.size()));
    return {};
  };
  sink.onData = [&](std::string_view b) -> Result<void> {
    got.append(b);
    return {};
  };
  auto r = c->stream(Context(), req(srv.url("/s")), sink);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(responses, 1);
  EXPECT_EQ(got, payload);
  // The bytes went to the sink, so the returned response carries only the head.
  EXPECT_TRUE(r->body.empty());

  // A reply without a body still announces itself.
  responses = 0;
  // Leaves onData unset, which is fine for a 204 because it brings no body.
  BodySink headOnly;
  headOnly.onResponse = [&](const Response& head) -> Result<void> {
    ++responses;
    EXPECT_EQ(head.status, 204);
    return {};
  };
  ASSERT_TRUE(c->stream(Context(), req(srv.url("/none")), headOnly));
  EXPECT_EQ(responses, 1);
}

TEST(HttpClient, SinkErrorsAbortWithThatError) {
  HttpServer srv;
  srv.server().Get("/s", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(1 << 20, 'z'), "application/octet-stream");
  });
  srv.start();
  auto c = newClient();
  BodySink refuseHead;
  // The sink's own error must come back word for word, without the "GET url: " prefix that
  // connection and deadline errors carry.
  refuseHead.onResponse = [](const Response&) -> Result<void> { return fail("no thanks"); };
  auto a = c->stream(Context(), req(srv.url("/s")), refuseHead);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "no thanks");

  size_t seen = 0;
  BodySink refuseData;
  refuseData.onData = [&](std::string_view b) -> Result<void> {
    // Counts before refusing, so seen may pass 1000 by up to one piece. Ending below the full 1
    // MiB shows that the transfer stopped early.
    seen += b.size();
    if (seen > 1000) return fail("disk full");
    return {};
  };
  auto b = c->stream(Context(), req(srv.url("/s")), refuseData);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "disk full");
  EXPECT_LT(seen, size_t{1} << 20);
}

TEST(HttpClient, DeadlinesEndStalledRequests) {
  HttpServer srv;
  Stall stall;
  srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    stall.hold(10s);
    res.set_content("late", "text/plain");
  });
  srv.start();
  auto c = newClient();

  // First the request's own timeout is the short one: 200 ms against a handler that holds for up
  // to 10 s.
  auto own = c->fetch(Context(), withTimeout(req(srv.url("/stall")), 200ms), 100);
  ASSERT_FALSE(own);
  EXPECT_TRUE(own.error().is(kErrDeadlineExceeded)) << own.error().message();

  auto ctx = Context().withTimeout(200ms);
  // Now the context has the short limit and the request allows 30 s. The earlier of the two must
  // win, with the same error kind.
  auto fromCtx = c->fetch(ctx, withTimeout(req(srv.url("/stall")), 30s), 100);
  ASSERT_FALSE(fromCtx);
  EXPECT_TRUE(fromCtx.error().is(kErrDeadlineExceeded)) << fromCtx.error().message();
  EXPECT_EQ(fromCtx.error().message(), "GET " + srv.url("/stall") + ": context deadline exceeded");
  // Lets the held handlers finish now instead of waiting out their 10 s.
  stall.released = true;
}

TEST(HttpClient, CancelEndsAWaitingRequestPromptly) {
  HttpServer srv;
  Stall stall;
  srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    stall.hold(10s);
    res.set_content("late", "text/plain");
  });
  srv.start();
  auto c = newClient();
  auto ctx = Context().withCancel();
  std::thread canceller([&] {
    // The pause gives fetch time to send the request and start waiting, so the cancel arrives in
    // the middle of the call.
    std::this_thread::sleep_for(150ms);
    ctx.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = c->fetch(ctx, req(srv.url("/stall")), 100);
  auto took = std::chrono::steady_clock::now() - start;
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  canceller.join();
  stall.released = true;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kErrCanceled)) << r.error().message();
  // Far below the server's stall: the wait inside curl was woken.
  EXPECT_LT(took, 5s);

  // An already cancelled context sends nothing.
  auto dead = Context().withCancel();
  dead.cancel();
  auto r2 = c->fetch(dead, req(srv.url("/stall")), 100);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().is(kErrCanceled));
}

// Sets the two limits that belong to the client as a whole, unlike the timeout carried by a single
// request. Other options keep their defaults.
std::shared_ptr<Client> clientWithLimits(std::chrono::milliseconds connect, std::chrono::milliseconds stall) {
  ClientOptions o;
  o.connectTimeout = connect;
  o.stallTimeout = stall;
  return *Client::create(o);
}

// A peer that goes silent, before its head or in the middle of the body,
// ends the transfer once no byte has come for the stall limit.
TEST(HttpClient, SilentPeerEndsAsStalled) {
  struct Case {
    const char* name;
    // What the peer sends before going silent: nothing at all, or a head promising 1000 bytes
    // followed by only four.
    std::string sendFirst;
  } cases[] = {
      {"before the head", ""},
      {"mid-body", testkit::replyHead(200, {"Content-Length: 1000"}) + "abcd"},
  };
  for (const auto& c : cases) {
    Stall stall;
    testkit::FaultServer srv([&](const testkit::RawRequest&, testkit::RawConn& conn) {
      conn.send(c.sendFirst);
      // The connection has to stay open while silent. Closing it earlier would end the transfer as
      // a broken one, not as a stalled one.
      stall.hold(10s);
      conn.close();
    });
    auto client = clientWithLimits(1s, 300ms);
    std::string got;
    BodySink sink;
    sink.onData = [&](std::string_view b) -> Result<void> {
      got.append(b);
      return {};
    };
    auto start = std::chrono::steady_clock::now();
    auto r = client->stream(Context(), req(srv.url("/f")), sink);
    auto took = std::chrono::steady_clock::now() - start;
    // Set before the assertions, so the handler is let go even when one of them returns from the
    // test.
    stall.released = true;
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().is(kErrStalled)) << c.name << ": " << r.error().message();
    EXPECT_EQ(r.error().message(), "GET " + srv.url("/f") + ": transfer stalled: no data for 300 ms") << c.name;
    EXPECT_LT(took, 5s) << c.name;
  }
}

// A transfer that keeps moving has no overall limit, however long it takes
// beside the stall limit.
TEST(HttpClient, SlowButMovingTransferCompletes) {
  testkit::FaultServer srv([](const testkit::RawRequest&, testkit::RawConn& conn) {
    conn.send(testkit::replyHead(200, {"Content-Length: 11"}));
    // Skipping the two spaces leaves 11 characters, matching the Content-Length. At 100 ms each
    // the body takes about 1.1 s, well over the 300 ms stall limit, while each gap stays under it.
    for (char ch : std::string("slow & steady")) {
      if (ch == ' ') continue;
      std::this_thread::sleep_for(100ms);
      conn.send(std::string(1, ch));
    }
  });
  auto client = clientWithLimits(1s, 300ms);
  auto r = client->fetch(Context(), req(srv.url("/slow")), 100);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, "slow&steady");
}

// A peer whose accept queue is full drops the handshake: connecting ends
// at the connect limit.
TEST(HttpClient, ConnectLimit) {
  testkit::TcpListener listener;  // never accepts
  std::vector<int> fillers;
  for (int i = 0; i < 64; ++i) {
    // Non-blocking, so connect returns at once even when the queue is full. Its result is ignored:
    // these sockets only need to take up places in the queue.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(listener.port()));
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  // The stall limit of 30 s is far beyond the 5 s checked below, so only the connect limit can end
  // the call in time.
  auto client = clientWithLimits(300ms, 30s);
  auto start = std::chrono::steady_clock::now();
  auto r = client->fetch(Context(), req("http://" + listener.address() + "/"), 100);
  auto took = std::chrono::steady_clock::now() - start;
  // Kept open until the fetch is over so that the queue stays full, and closed before the
  // assertions so that a failure does not leak them.
  for (int fd : fillers) ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("Timeout was reached"), std::string::npos) << r.error().message();
  EXPECT_LT(took, 5s);
}

// The reply is announced once its head is complete: a body that breaks off
// before its first byte still reports the status. Interim replies and
// followed redirects are not announced.
TEST(HttpClient, ReplyIsAnnouncedWhenItsHeadIsComplete) {
  // /moved leads to /broken, which sends an interim 100, then a 500 head promising 100 bytes, and
  // closes without sending any of them.
  testkit::FaultServer srv([](const testkit::RawRequest& r, testkit::RawConn& conn) {
    if (r.target == "/moved") {
      conn.send(testkit::replyHead(302, {"Location: /broken", "Content-Length: 0"}));
      return;
    }
    conn.send("HTTP/1.1 100 Continue\r\n\r\n");
    conn.send(testkit::replyHead(500, {"Content-Length: 100"}));
    conn.close();
  });
  auto client = newClient();
  for (const char* path : {"/broken", "/moved"}) {
    std::vector<int> announced;
    BodySink sink;
    sink.onResponse = [&](const Response& head) -> Result<void> {
      announced.push_back(head.status);
      return {};
    };
    auto r = client->stream(Context(), req(srv.url(path)), sink);
    EXPECT_FALSE(r) << path;
    // A single 500 on both paths: the 100 and the 302 must not appear, and the 500 must, although
    // the call itself fails.
    EXPECT_EQ(announced, std::vector<int>{500}) << path;
  }
}

TEST(HttpClient, ReusesConnectionsAcrossRequestsAndThreads) {
  HttpServer srv;
  std::mutex m;
  // The client's port as the server sees it tells connections apart, so the size of this set is
  // the number of connections used so far.
  std::set<int> ports;
  srv.server().Get("/n", [&](const httplib::Request& req, httplib::Response& res) {
    {
      // Handlers for concurrent requests may run at the same time, and std::set does not allow
      // unsynchronized inserts.
      std::lock_guard g(m);
      ports.insert(req.remote_port);
    }
    res.set_content("ok", "text/plain");
  });
  srv.server().set_keep_alive_max_count(1000);  // its default closes after 5 requests
  srv.start();
  auto c = newClient();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(c->fetch(Context(), req(srv.url("/n")), 10));
  EXPECT_EQ(ports.size(), 1u);

  // Requests on other threads, one after the other, take the same connection.
  for (int i = 0; i < 5; ++i) {
    // Joined before the next one starts, so the requests never overlap and one connection is
    // enough for them.
    std::thread t([&] { EXPECT_TRUE(c->fetch(Context(), req(srv.url("/n")), 10)); });
    t.join();
  }
  EXPECT_EQ(ports.size(), 1u);

  // Concurrent requests all succeed; each concurrent one needs a connection of its own.
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int j = 0; j < 10; ++j)
        if (c->fetch(Context(), req(srv.url("/n")), 10)) ++ok;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok, 40);
  // One connection from the earlier requests plus at most four new ones. It is an upper bound
  // because timing decides how many requests really overlap, and an idle connection may be taken
  // again.
  EXPECT_LE(ports.size(), 5u);
}

}  // namespace
}  // namespace taldrove::net
