/*
 * Checks how realmweb::registerAccount turns replies into a success text or an error text. The
 * POST goes to /register/api, and a 404 there leads to a second one at /index.php/register/api,
 * while the other statuses tested settle the matter at once. RegistrationService plays the server
 * with fixed replies and records each request it handles under a mutex, for the test to read
 * through received(). Dropped connections and bodies cut short come from a TcpListener served by a
 * thread, or from a content provider that stops early.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/realmweb/registration.h"
#include "support/http_server.h"
#include "support/tcp_listener.h"

using namespace taldrove;
using namespace taldrove::testkit;

namespace {

struct Reply {
  int status;
  std::string body;
};

// A registration service: fixed replies at the two addresses (none: the
// address is not served), and what it received.
class RegistrationService {
 public:
  // An address given nullopt gets no handler: httplib answers it with its own 404, and the request
  // is not recorded. The handlers are registered before the server starts and capture this.
  RegistrationService(std::optional<Reply> primary, std::optional<Reply> fallback) {
    serve("/register/api", std::move(primary));
    serve("/index.php/register/api", std::move(fallback));
    srv.start();
  }
  struct Received {
    std::string path, contentType, body;
  };
  // Returns a copy made under the lock, because the handlers append on the server's threads.
  std::vector<Received> received() {
    std::lock_guard lock(m_);
    return got_;
  }
  HttpServer srv;

 private:
  void serve(const std::string& path, std::optional<Reply> reply) {
    if (!reply) return;
    // The init-capture copies the reply into the handler, since the parameter is gone by the time
    // a request arrives.
    srv.server().Post(path, [this, reply = *reply](const httplib::Request& req, httplib::Response& res) {
      {
        // The request is recorded before its response goes out, so a client that has its answer
        // will find the request in received().
        std::lock_guard lock(m_);
        got_.push_back({req.path, req.get_header_value("Content-Type"), req.body});
      }
      res.status = reply.status;
      // JSON bodies go out as text/html too, so the success and refusal rows show that the client
      // judges a body by its content and not by its declared type.
      if (!reply.body.empty()) res.set_content(reply.body, "text/html");
    });
  }
  std::mutex m_;
  std::vector<Received> got_;
};

// A client per call: its kept-alive connection would otherwise hold the
// test's server open for the server's idle timeout.
Result<std::string> registerAt(const std::string& base) {
  auto http = *net::Client::create();
  // The <, > and & in the password are the characters that SendsTheSameJsonBodyToBothAddresses
  // expects in escaped form.
  return realmweb::registerAccount(*http, Context(), base, "arthas", "a@lordaeron.example", "fr0stm<>urne&");
}

}  // namespace

TEST(Registration, RepliesBecomeTextsOrErrors) {
  const std::string kJson = R"({"success":true})";
  // requests counts both addresses together, so 1 shows that the fallback was left alone even
  // where it would have reported success, as in the 500 and 409 rows. The quoted part of an error
  // page is at most 300 bytes and never half a character: after 299 x, the two-byte é would end at
  // byte 301, so it is dropped and the ellipsis follows the 299 x.
  struct Case {
    const char* name;
    std::optional<Reply> primary, fallback;
    bool ok;
    std::string text;  // success text or the whole error text
    size_t requests;
  } cases[] = {
      {"200 success", Reply{200, kJson}, Reply{200, kJson}, true, "Account registered successfully!", 1},
      {"201 html", Reply{201, "<html><body>Welcome</body></html>"}, std::nullopt, true, "Account created successfully!",
       1},
      {"204 no body", Reply{204, ""}, std::nullopt, true, "Account created successfully!", 1},
      {"200 refused with message", Reply{200, R"({"success":false,"message":"Username already taken"})"}, std::nullopt,
       false, "Username already taken", 1},
      {"200 refused without message", Reply{200, R"({"success":false})"}, std::nullopt, false, "", 1},
      {"200 keys in other case", Reply{200, R"({"Success":false,"MESSAGE":"Bad e-mail"})"}, std::nullopt, false,
       "Bad e-mail", 1},
      {"404 then 200 at index.php", Reply{404, ""}, Reply{200, kJson}, true, "Account registered successfully!", 2},
      {"404 at both", Reply{404, "not here"}, Reply{404, "nor here"}, false,
       "registration API not set up on server yet (404)", 2},
      {"500", Reply{500, "oops"}, Reply{200, kJson}, false, "server error (500): oops", 1},
      {"409 is not retried", Reply{409, R"({"success":false,"message":"exists"})"}, Reply{200, kJson}, false,
       R"(server error (409): {"success":false,"message":"exists"})", 1},
      {"404 then 503", Reply{404, ""}, Reply{503, "busy"}, false, "server error (503): busy", 2},
      // A large error page is read only up to a bound and quoted in part.
      {"500 with a 2 MiB page", Reply{500, std::string(2 << 20, 'x')}, std::nullopt, false,
       "server error (500): " + std::string(300, 'x') + "\u2026", 1},
      {"500 cut inside a character", Reply{500, std::string(299, 'x') + "\u00e9\u00e9"}, std::nullopt, false,
       "server error (500): " + std::string(299, 'x') + "\u2026", 1},
  };
  // Each case gets a new service, so the count of received requests starts at zero.
  for (const auto& c : cases) {
    RegistrationService service(c.primary, c.fallback);
    auto r = registerAt(service.srv.url());
    if (c.ok) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(*r, c.text) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name << ": " << *r;
      EXPECT_EQ(r.error().message(), c.text) << c.name;
    }
    EXPECT_EQ(service.received().size(), c.requests) << c.name;
  }
}

TEST(Registration, SendsTheSameJsonBodyToBothAddresses) {
  RegistrationService service(Reply{404, ""}, Reply{200, R"({"success":true})"});
  ASSERT_TRUE(registerAt(service.srv.url()));
  auto got = service.received();
  ASSERT_EQ(got.size(), 2u);
  const std::string body =
      R"({"email":"a@lordaeron.example","password":"fr0stm\u003c\u003eurne\u0026","username":"arthas"})";
  EXPECT_EQ(got[0].path, "/register/api");
  EXPECT_EQ(got[1].path, "/index.php/register/api");
  for (const auto& g : got) {
    EXPECT_EQ(g.contentType, "application/json");
    EXPECT_EQ(g.body, body);
  }
}

TEST(Registration, UnreachableServiceIsNamed) {
  auto r = registerAt("http://" + closedAddress());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("could not connect to registration server: ")) << r.error().message();

  // The space in the host makes the URL itself invalid, so the error comes from parsing and lacks
  // the connection prefix.
  auto bad = registerAt("http://bad host");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parse ")) << bad.error().message();
}

TEST(Registration, FallbackThatDropsTheConnectionIsNamed) {
  // Answers the first address with 404, then hangs up on the second request
  // without a word: a failure no ordinary server makes on purpose.
  TcpListener listener;
  std::thread peer([&] {
    for (int i = 0; i < 2; ++i) {
      int c = listener.acceptBlocking();
      if (c < 0) return;
      std::string request = readRequest(c);
      if (i == 0) {
        // Content-Length: 0 completes this reply and Connection: close ends its connection, so the
        // fallback request needs a new one, which the second acceptBlocking takes.
        std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(c, reply.data(), reply.size());
      }
      ::close(c);
    }
  });
  auto r = registerAt("http://" + listener.address());
  // The join comes before the ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  peer.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("could not connect to registration server (fallback): "))
      << r.error().message();
}

// A reply whose body breaks off before its first byte still carries its
// status: a 2xx made the account, a 5xx is the server's error.
TEST(Registration, BodyThatBreaksOffBeforeItsFirstByteKeepsTheStatus) {
  struct Case {
    const char* head;
    bool ok;
    std::string text;
  } cases[] = {
      {"HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n", true, "Account created successfully!"},
      {"HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\n", false, "server error (500): "},
  };
  for (const auto& c : cases) {
    TcpListener listener;
    std::thread peer([&] {
      int s = listener.acceptBlocking();
      if (s < 0) return;
      // The request is read before the socket is closed, because closing with unread input can
      // reset the connection and cost the client the head just written.
      readRequest(s);
      (void)!::write(s, c.head, strlen(c.head));
      ::close(s);
    });
    auto r = registerAt("http://" + listener.address());
    peer.join();
    if (c.ok) {
      ASSERT_TRUE(r) << c.head << r.error().message();
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r) << c.head;
      EXPECT_EQ(r.error().message(), c.text);
    }
  }
}

TEST(Registration, BodyThatBreaksOffIsJudgedByWhatArrived) {
  HttpServer srv;
  srv.server().Post("/register/api", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(4096, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      // The first call sends 16 of the announced 4096 bytes, and the next one, at offset 16,
      // returns false and so breaks the reply off. The JSON that arrived is complete, and that is
      // enough for success.
      if (offset > 0) return false;
      std::string part = R"({"success":true})";
      sink.write(part.data(), part.size());
      return true;
    });
  });
  srv.start();
  auto r = registerAt(srv.url());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "Account registered successfully!");
}
