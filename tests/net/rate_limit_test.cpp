// The speed limit across connections, measured from what the transfers
// receive. The machine is shared, so the bounds are generous; the precise
// figures come from bench/speed_limit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/net/http_client.h"
#include "core/net/rate_limiter.h"
#include "support/http_server.h"

using namespace taldrove;
using namespace taldrove::testkit;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kKiB = 1024;

// A body without end, served as fast as the reader takes it.
void serveEndless(HttpServer& srv) {
  srv.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      static const std::string kBlock(64 * 1024, 'x');
      return sink.write(kBlock.data(), kBlock.size());
    });
  });
  srv.start();
}

// Streams from several connections at once, recording when each byte came.
class Traffic {
 public:
  Traffic(const std::vector<std::shared_ptr<net::Client>>& clients, const std::string& url) {
    for (auto& c : clients) {
      threads_.emplace_back([this, c, url] {
        net::Request req;
        req.url = url;
        net::BodySink sink{nullptr, [this](std::string_view block) -> Result<void> {
                             received_ += static_cast<int64_t>(block.size());
                             return {};
                           }};
        (void)c->stream(ctx_, req, sink);
      });
    }
  }
  ~Traffic() {
    ctx_.cancel();
    for (auto& t : threads_) t.join();
  }
  int64_t received() const { return received_.load(); }
  // KiB/s over the next `span`.
  double rateOver(std::chrono::milliseconds span) const {
    int64_t before = received();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(received() - before) / kKiB / secs;
  }

 private:
  Context ctx_ = Context().withCancel();
  std::atomic<int64_t> received_{0};
  std::vector<std::thread> threads_;
};

std::shared_ptr<net::Client> clientWith(std::shared_ptr<net::RateLimiter> limiter) {
  net::ClientOptions o;
  o.limiter = std::move(limiter);
  return *net::Client::create(std::move(o));
}

}  // namespace

// Four connections over two clients share one limit: together they stay
// within 10 % of it over 5 s, and a change applies within a second.
TEST(RateLimit, HoldsAcrossConnectionsAndFollowsAChange) {
  HttpServer srv;
  serveEndless(srv);
  auto limiter = std::make_shared<net::RateLimiter>(1024 * kKiB);
  auto a = clientWith(limiter), b = clientWith(limiter);
  Traffic traffic({a, a, b, b}, srv.url("/endless"));

  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // connections up
  double rate = traffic.rateOver(std::chrono::seconds(5));
  EXPECT_NEAR(rate, 1024, 102.4) << "KiB/s over 5 s at a limit of 1024";

  limiter->setRate(256 * kKiB);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  rate = traffic.rateOver(std::chrono::seconds(3));
  EXPECT_NEAR(rate, 256, 256 * 0.15) << "KiB/s after lowering the limit to 256";

  limiter->setRate(0);
  rate = traffic.rateOver(std::chrono::seconds(1));
  EXPECT_GT(rate, 4 * 1024) << "KiB/s without a limit";
}

// A transfer waiting for the limit still ends at once when cancelled, and a
// long wait for the limit is no stall.
TEST(RateLimit, WaitingIsCancellableAndNoStall) {
  HttpServer srv;
  serveEndless(srv);
  auto limiter = std::make_shared<net::RateLimiter>(16 * kKiB);  // one block takes 4 s
  net::ClientOptions o;
  o.limiter = limiter;
  o.stallTimeout = std::chrono::milliseconds(1000);
  auto client = *net::Client::create(std::move(o));

  Context ctx = Context().withCancel();
  std::atomic<int64_t> got{0};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ctx.cancel();
  });
  net::Request req;
  req.url = srv.url("/endless");
  auto t0 = Clock::now();
  auto r = client->stream(ctx, req, {nullptr, [&](std::string_view b) -> Result<void> {
                                       got += static_cast<int64_t>(b.size());
                                       return {};
                                     }});
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kErrCanceled)) << r.error().message();
  EXPECT_FALSE(r.error().is(net::kErrStalled)) << r.error().message();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  EXPECT_GT(got.load(), 0);
}
