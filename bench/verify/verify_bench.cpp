// "Check Update" with nothing changed on a profile holding patch files:
//  - reference: the full re-hash every sync did before the index of verified
//    files (syncWithIndex in full mode, one digest read per file), and
//    `sha256sum` over the same files from the same run;
//  - launcher: the sync with the index (syncWithIndex, quick mode), which
//    takes each file's stat and reads nothing.
// Usage: bench_verify [total-MiB (default 2048)] [files (default 8)] [runs (default 5)]
// Prints medians and the ratio re-hash / quick check (goal >= 20). Both sides
// run with the files in the page cache (the re-hash reads them first); from a
// cold cache the re-hash is slower still, the quick check unchanged.

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../lib/args.h"
#include "core/context/context.h"
#include "core/digest/sha256.h"
#include "core/downloader/downloader.h"
#include "core/downloader/verified_sync.h"
#include "core/platform/fs.h"

using namespace taldrove;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double seconds(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Writes a file of `size` pseudo-random bytes and returns its digest.
std::string makeFile(const std::string& path, size_t size, unsigned seed) {
  std::vector<char> block(1 << 20);
  digest::Sha256 sha;
  std::ofstream out(path, std::ios::binary);
  for (size_t done = 0; done < size;) {
    for (auto& c : block) {
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 16);
    }
    size_t n = std::min(block.size(), size - done);
    out.write(block.data(), static_cast<std::streamsize>(n));
    sha.update(std::string_view(block.data(), n));
    done += n;
  }
  return sha.finishHex().value();
}

int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t totalMiB = argc > 1 ? bench::numberArg<size_t>(argv[1], "MIB") : 2048;
  const int files = argc > 2 ? bench::numberArg<int>(argv[2], "FILES") : 8;
  const int runs = argc > 3 ? bench::numberArg<int>(argv[3], "RUNS") : 5;
  if (totalMiB == 0 || files <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: bench_verify [total-MiB] [files] [runs]\n");
    return 2;
  }

  fs::path work = fs::path(platform::tempDir()) / ("bench-verify-" + std::to_string(::getpid()));
  fs::path root = work / "profile";
  fs::path state = work / "state";
  fs::create_directories(root / "Data");
  fs::create_directories(state);

  manifest::Manifest m;
  std::vector<std::string> paths;
  const size_t each = (totalMiB << 20) / static_cast<size_t>(files);
  std::printf("profile: %d patch files, %zu MiB in all\n", files, totalMiB);
  for (int i = 0; i < files; ++i) {
    manifest::File f;
    f.path = "Data/patch-" + std::to_string(i + 4) + ".MPQ";
    std::string path = (root / f.path).string();
    f.sha256 = makeFile(path, each, static_cast<unsigned>(i + 1));
    f.size = static_cast<int64_t>(each);
    f.url = "http://127.0.0.1:1/unused";  // never asked: every file is valid
    f.required = true;
    m.files.push_back(f);
    paths.push_back(path);
  }

  auto dl = downloader::Downloader::create();
  if (!dl) {
    std::fprintf(stderr, "downloader: %s\n", dl.error().message().c_str());
    return 1;
  }
  Context ctx;

  // A file checked within two seconds of its last write is read again next
  // time (its times could share the check's clock tick): let that pass, then
  // let one full check fill the index, as the first sync on a profile does.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  {
    auto index = downloader::VerifiedIndex::open(state.string(), root.string());
    downloader::CheckOptions full;
    full.mode = downloader::CheckMode::full;
    if (auto r = downloader::syncWithIndex(**dl, ctx, root.string(), m, full, index); !r) {
      std::fprintf(stderr, "seed: %s\n", r.error().message().c_str());
      return 1;
    }
  }

  std::vector<double> rehash, quick, sumtool;
  bool ok = true;
  for (int r = 0; r < runs; ++r) {
    rehash.push_back(seconds([&] {
      auto index = downloader::VerifiedIndex::open(state.string(), root.string());
      downloader::CheckOptions full;
      full.mode = downloader::CheckMode::full;
      full.includeOptional = true;
      ok &= downloader::syncWithIndex(**dl, ctx, root.string(), m, full, index).has_value();
    }));
    quick.push_back(seconds([&] {
      auto index = downloader::VerifiedIndex::open(state.string(), root.string());
      downloader::CheckOptions opts;
      auto c = downloader::syncWithIndex(**dl, ctx, root.string(), m, opts, index);
      ok &= c.has_value() && c->repaired == 0;
    }));
    sumtool.push_back(seconds([&] {
      // Only the time matters; the digests go nowhere.
      std::vector<std::string> sh = {"sh", "-c", "sha256sum \"$@\" >/dev/null", "sh"};
      sh.insert(sh.end(), paths.begin(), paths.end());
      ok &= run(sh) == 0;
    }));
  }
  fs::remove_all(work);
  if (!ok) {
    std::fprintf(stderr, "a check failed\n");
    return 1;
  }
  double a = median(rehash), b = median(quick), c = median(sumtool);
  std::printf("runs: %d (medians)\n", runs);
  std::printf("full re-hash (sync before the index): %8.3f s  (%.0f MiB/s)\n", a, static_cast<double>(totalMiB) / a);
  std::printf("sha256sum, same files:                %8.3f s\n", c);
  std::printf("quick check (index of verified files): %8.5f s\n", b);
  std::printf("ratio re-hash / quick check: %.0fx (goal >= 20x)\n", a / b);
  return 0;
}
