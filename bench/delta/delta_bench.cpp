// The sides of the delta benchmark (bench/delta/run.sh):
//   bench_delta gen OLD NEW MIB PLACES PERCENT [MOVED]
//       OLD: MIB MiB of random bytes; NEW: OLD with PERCENT % of its bytes
//       changed in PLACES places spread over the file; MOVED=1 instead
//       inserts 100 bytes at the start, which moves everything after them.
//   bench_delta delta URL DEST SIZE SHA256 [HEADER]
//       deltaDownload of URL (its URL.zck) over the earlier version at DEST,
//       with HEADER (the earlier version's zchunk file) as its kept header;
//       prints the bytes fetched and reused.
//   bench_delta whole URL DEST SIZE SHA256
//       downloadFile of URL into DEST's folder, as without the delta.
//   bench_delta cancel-delta URL DEST SIZE SHA256 AFTER_MS
//   bench_delta cancel-verify FILE AFTER_MS
//       The same delta, or a full check of FILE as a verify runs it,
//       cancelled AFTER_MS into its work; prints how long it took to return
//       after the cancel.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../lib/args.h"
#include "core/context/context.h"
#include "core/downloader/delta_zck.h"
#include "core/downloader/downloader.h"
#include "core/downloader/verified_sync.h"

using namespace taldrove;
namespace fs = std::filesystem;

namespace {

int gen(const std::string& oldPath, const std::string& newPath, size_t mib, size_t places, double percent, bool moved) {
  const size_t size = mib << 20;
  std::vector<char> data(size);
  std::mt19937_64 rng(42);
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  std::ofstream(oldPath, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
  if (moved) {
    // 100 new bytes at the start, the file keeping its size.
    std::vector<char> added(100);
    for (auto& c : added) c = static_cast<char>(rng());
    data.insert(data.begin(), added.begin(), added.end());
    data.resize(size);
    std::ofstream(newPath, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
    std::printf("inserted 100 bytes at the start\n");
    return 0;
  }
  const size_t each = static_cast<size_t>(static_cast<double>(size) * percent / 100.0) / places;
  for (size_t p = 0; p < places; ++p) {
    size_t at = size / places * p + size / places / 3;
    for (size_t i = 0; i < each && at + i < size; ++i) data[at + i] = static_cast<char>(~data[at + i]);
  }
  std::ofstream(newPath, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
  std::printf("changed %zu places of %zu bytes (%.2f %%)\n", places, each,
              100.0 * static_cast<double>(each * places) / static_cast<double>(size));
  return 0;
}

// Runs `work` with a context cancelled after `afterMs`; prints how long the
// work took to return after the cancel.
int timeCancel(int afterMs, const std::function<Result<void>(const Context&)>& work) {
  Context ctx = Context().withCancel();
  std::chrono::steady_clock::time_point cancelled;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
    cancelled = std::chrono::steady_clock::now();
    ctx.cancel();
  });
  auto r = work(ctx);
  const auto returned = std::chrono::steady_clock::now();
  stopper.join();
  if (r) {
    std::fprintf(stderr, "finished before the cancel\n");
    return 1;
  }
  std::printf("returned %.1f ms after the cancel (%s)\n",
              std::chrono::duration<double, std::milli>(returned - cancelled).count(), r.error().message().c_str());
  return 0;
}

manifest::File fileOf(char** argv) {
  manifest::File f;
  f.url = argv[2];
  f.path = fs::path(argv[3]).filename().string();
  f.size = bench::numberArg<int64_t>(argv[4], "SIZE");
  f.sha256 = argv[5];
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "gen" && (argc == 7 || argc == 8))
    return gen(argv[2], argv[3], bench::numberArg<uint64_t>(argv[4], "MIB"),
               bench::numberArg<uint64_t>(argv[5], "PLACES"), bench::numberArg<double>(argv[6], "PERCENT"),
               argc == 8 && std::string(argv[7]) == "1");
  if (cmd == "cancel-delta" && argc == 7) {
    auto dl = downloader::Downloader::create();
    if (!dl) return 1;
    const manifest::File f = fileOf(argv);
    const std::string dest = argv[3];
    return timeCancel(bench::numberArg<int>(argv[6], "AFTER_MS"), [&](const Context& ctx) -> Result<void> {
      TRY(downloader::deltaDownload(ctx, **dl, f, dest, 1, 1));
      return {};
    });
  }
  if (cmd == "cancel-verify" && argc == 4) {
    auto dl = downloader::Downloader::create();
    if (!dl) return 1;
    const fs::path file = argv[2];
    manifest::Manifest m;
    m.files = {{file.filename().string(), "http://127.0.0.1:9/unused", static_cast<int64_t>(fs::file_size(file)),
                std::string(64, '0'), true, ""}};
    return timeCancel(bench::numberArg<int>(argv[3], "AFTER_MS"), [&](const Context& ctx) -> Result<void> {
      auto index = downloader::VerifiedIndex::open("", file.parent_path().string());
      downloader::CheckOptions opts;
      opts.mode = downloader::CheckMode::full;
      TRY(downloader::syncWithIndex(**dl, ctx, file.parent_path().string(), m, opts, index));
      return {};
    });
  }
  if ((cmd == "delta" && (argc == 6 || argc == 7)) || (cmd == "whole" && argc == 6)) {
    auto dl = downloader::Downloader::create();
    if (!dl) return 1;
    manifest::File f;
    f.url = argv[2];
    fs::path dest = argv[3];
    f.path = dest.filename().string();
    f.size = bench::numberArg<int64_t>(argv[4], "SIZE");
    f.sha256 = argv[5];
    if (cmd == "delta") {
      downloader::DeltaOptions opts;
      if (argc == 7) opts.localHeader = argv[6];
      auto r = downloader::deltaDownload(Context(), **dl, f, dest.string(), 1, 1, opts);
      if (!r) {
        std::fprintf(stderr, "delta: %s\n", r.error().message().c_str());
        return 1;
      }
      std::printf("fetched %lld bytes (%.2f %% of the file), reused %lld%s\n", static_cast<long long>(r->fetched),
                  100.0 * static_cast<double>(r->fetched) / static_cast<double>(f.size),
                  static_cast<long long>(r->reused), r->keptHeader ? " (chunks by the kept header)" : "");
      return 0;
    }
    // The whole file, as the downloader fetches it when no delta is possible.
    fs::remove(dest);
    auto r = (*dl)->downloadFile(Context(), dest.parent_path().string(), f, 1, 1);
    if (!r) {
      std::fprintf(stderr, "whole: %s\n", r.error().message().c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: bench_delta gen OLD NEW MIB PLACES PERCENT [MOVED]\n"
               "       bench_delta delta URL DEST SIZE SHA256 [HEADER]\n"
               "       bench_delta whole URL DEST SIZE SHA256\n"
               "       bench_delta cancel-delta URL DEST SIZE SHA256 AFTER_MS\n"
               "       bench_delta cancel-verify FILE AFTER_MS\n");
  return 2;
}
