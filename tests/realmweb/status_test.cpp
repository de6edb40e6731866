/*
 * Checks how realmweb::getServerStatus turns a status reply into a small DTO, compared here in its
 * JSON form. The first request goes to /api/server-status; the tests expect
 * /index.php/api/server-status to be asked when the first address stays silent or refuses the
 * connection, but not after an error status or a broken body. StatusService serves both addresses,
 * with a reply the test can change between calls and a hit counter for each. Tests that need
 * silence or a broken body set up their own HttpServer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/json/write.h"
#include "core/realmweb/status.h"
#include "support/http_server.h"
#include "support/tcp_listener.h"

using namespace taldrove;
using namespace taldrove::testkit;

namespace {

// A status service whose reply the test sets, counting the requests at
// each of the two addresses.
class StatusService {
 public:
  StatusService() {
    srv.server().Get("/api/server-status", [this](const httplib::Request&, httplib::Response& res) {
      ++primaryHits;
      std::lock_guard lock(m_);
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    // This fixed reply is a valid one with 7 players, so a wrong turn to the alternative would
    // look like a success; alternativeHits is what gives it away.
    srv.server().Get("/index.php/api/server-status", [this](const httplib::Request&, httplib::Response& res) {
      ++alternativeHits;
      res.set_content(R"({"success":true,"summary":{"total_online_players":7,"online_realms":1}})", "application/json");
    });
    srv.start();
  }
  // Status and body change under one lock, so a request cannot see the new status with the old
  // body.
  void reply(int s, std::string b) {
    std::lock_guard lock(m_);
    status_ = s;
    body_ = std::move(b);
  }
  // Atomic because the handlers count on the server's threads while the test reads.
  std::atomic<int> primaryHits{0}, alternativeHits{0};
  HttpServer srv;

 private:
  std::mutex m_;
  int status_ = 200;
  std::string body_;
};

}  // namespace

TEST(Status, RepliesBecomeTheDTO) {
  StatusService service;
  // isOnline follows online_realms and not success: the row with success false and one realm is
  // online, the row with success true and none is not. A missing summary counts as zeros, and keys
  // match in any case. The counts must be written as plain integers, so 2e0 fails although it
  // equals 2.
  struct Case {
    const char* reply;
    const char* dto;  // nullptr: fails to parse
  } cases[] = {
      {R"({"success":true,"summary":{"total_online_players":57,"online_realms":2}})",
       R"({"success":true,"isOnline":true,"onlinePlayers":57})"},
      {R"({"success":false})", R"({"success":false,"isOnline":false,"onlinePlayers":0})"},
      {R"({"success":true,"summary":{"total_online_players":12,"online_realms":0}})",
       R"({"success":true,"isOnline":false,"onlinePlayers":12})"},
      {R"({"success":false,"summary":{"online_realms":1}})", R"({"success":false,"isOnline":true,"onlinePlayers":0})"},
      {R"({"SUCCESS":true,"Summary":{"Total_Online_Players":3,"ONLINE_REALMS":1},"realms":[{"name":"x"}]})",
       R"({"success":true,"isOnline":true,"onlinePlayers":3})"},
      {R"({"success":true,"summary":{"total_online_players":57.5,"online_realms":2}})", nullptr},
      {R"({"success":true,"summary":{"total_online_players":57,"online_realms":2e0}})", nullptr},
      {R"({"success":"yes"})", nullptr},
      {R"({"success":true,"summary":[]})", nullptr},
      {R"(<html>down for maintenance</html>)", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    service.reply(200, c.reply);
    auto dto = realmweb::getServerStatus(service.srv.url());
    if (c.dto) {
      ASSERT_TRUE(dto) << c.reply << ": " << dto.error().message();
      EXPECT_EQ(json::encode(*dto), c.dto) << c.reply;
    } else {
      EXPECT_FALSE(dto) << c.reply;
    }
  }
  // Even a 200 reply that does not parse counts as an answer, so no row led to the alternative.
  EXPECT_EQ(service.alternativeHits, 0);
}

TEST(Status, AnyReplyAtTheFirstAddressIsFinal) {
  StatusService service;
  // The body stays the same, so the status alone decides. The 302 carries no Location header and
  // is reported like the other two.
  for (int status : {404, 500, 302}) {
    service.reply(status, "{}");
    auto dto = realmweb::getServerStatus(service.srv.url());
    ASSERT_FALSE(dto);
    EXPECT_EQ(dto.error().message(), "status HTTP " + std::to_string(status));
  }
  EXPECT_EQ(service.primaryHits, 3);
  EXPECT_EQ(service.alternativeHits, 0);
}

TEST(Status, FirstAddressSilentForThreeSecondsThenTheAlternativeAnswers) {
  HttpServer srv;
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  srv.server().Get("/api/server-status", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m);
    // The 20 seconds must outlast the client's wait at the first address, or this "{}" would
    // arrive as the answer. They also bound the wait should released never be set.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    res.set_content("{}", "application/json");
  });
  srv.server().Get("/index.php/api/server-status", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"success":true,"summary":{"total_online_players":7,"online_realms":1}})", "application/json");
  });
  srv.start();
  auto dto = realmweb::getServerStatus(srv.url());
  {
    // Done before the ASSERT, since a failing ASSERT returns at once and would leave the handler
    // waiting out its time. Setting released under m keeps the waiter from missing the change
    // between its check and its sleep.
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(dto) << dto.error().message();
  EXPECT_EQ(json::encode(*dto), R"({"success":true,"isOnline":true,"onlinePlayers":7})");
}

TEST(Status, BodyThatBreaksOffIsAnErrorWithoutSecondTry) {
  HttpServer srv;
  std::atomic<int> alternativeHits{0};
  srv.server().Get("/api/server-status", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;
      // Sends 15 of the announced 1000 bytes, without the closing brace; the next call, at offset
      // 15, returns false and breaks the reply off.
      sink.write("{\"success\":true", 15);
      return true;
    });
  });
  srv.server().Get("/index.php/api/server-status", [&](const httplib::Request&, httplib::Response& res) {
    ++alternativeHits;
    res.set_content("{}", "application/json");
  });
  srv.start();
  auto dto = realmweb::getServerStatus(srv.url());
  ASSERT_FALSE(dto);
  EXPECT_TRUE(dto.error().message().starts_with("GET " + srv.url("/api/server-status"))) << dto.error().message();
  EXPECT_EQ(alternativeHits, 0);
}

TEST(Status, NoAnswerAtEitherAddressGivesTheSecondError) {
  std::string base = "http://" + closedAddress();
  auto dto = realmweb::getServerStatus(base);
  ASSERT_FALSE(dto);
  // Both addresses refuse, and the path with /index.php shows which of the two errors is handed
  // on.
  EXPECT_NE(dto.error().message().find(base + "/index.php/api/server-status"), std::string::npos)
      << dto.error().message();
}

// The reply is read up to 1 MiB: a service that sends more is refused, even
// when what it sends would parse in the end.
TEST(Status, ReplyBeyondOneMebibyteIsRefused) {
  StatusService service;
  // 2 << 20 is 2097152 spaces, twice the limit, and JSON allows white space before a value, so
  // only the size can be the ground for refusal.
  service.reply(200, std::string(2 << 20, ' ') + R"({"success":true})");
  auto dto = realmweb::getServerStatus(service.srv.url());
  ASSERT_FALSE(dto);
  EXPECT_EQ(dto.error().message(), "status reply larger than 1048576 bytes");
}
