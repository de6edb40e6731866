// The launcher's side of the speed-limit benchmark: one file fetched by
// downloadFile (parallel ranges, so several connections) with every byte
// counted against one limiter, as the App's downloads are.
//
//   bench_limit URL DEST_DIR SIZE SHA256 LIMIT_KIBPS
//
// Prints one line: the seconds taken, the rate held over the whole transfer
// (KiB/s) and the largest departure from the limit over any 5 s window that
// lies inside the transfer (percent; the limiter's counter sampled every
// 100 ms, the first second left out as the connections open).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../lib/args.h"
#include "core/context/context.h"
#include "core/downloader/downloader.h"
#include "core/net/rate_limiter.h"

using namespace taldrove;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: bench_limit URL DEST_DIR SIZE SHA256 LIMIT_KIBPS\n");
    return 2;
  }
  const int64_t limit = bench::numberArg<int64_t>(argv[5], "LIMIT_KIBPS") * 1024;
  auto limiter = std::make_shared<net::RateLimiter>(limit);
  auto dl = downloader::Downloader::create(limiter);
  if (!dl) {
    std::fprintf(stderr, "%s\n", dl.error().message().c_str());
    return 1;
  }
  manifest::File f;
  f.url = argv[1];
  f.path = "limited.bin";
  f.size = bench::numberArg<int64_t>(argv[3], "SIZE");
  f.sha256 = argv[4];

  // (seconds since the start, bytes taken) every 100 ms.
  std::vector<std::pair<double, int64_t>> samples;
  std::atomic<bool> done{false};
  const auto t0 = Clock::now();
  std::thread sampler([&] {
    while (!done) {
      samples.emplace_back(std::chrono::duration<double>(Clock::now() - t0).count(), limiter->totalBytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto r = (*dl)->downloadFile(Context(), argv[2], f, 1, 1);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  done = true;
  sampler.join();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }

  double worst = -1;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].first < 1.0) continue;
    for (size_t j = i + 1; j < samples.size(); ++j) {
      const double span = samples[j].first - samples[i].first;
      if (span < 5.0) continue;
      const double rate = static_cast<double>(samples[j].second - samples[i].second) / span;
      worst = std::max(worst, std::abs(rate / static_cast<double>(limit) - 1) * 100);
      break;
    }
  }
  std::printf("%.3f %.1f %.1f\n", seconds, static_cast<double>(f.size) / 1024 / seconds, worst);
  return 0;
}
