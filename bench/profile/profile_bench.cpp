// Measures profile creation over a base installation of realistic shape:
//  1. on one volume, where every file becomes a hard link (no bytes copied);
//  2. the copy fallback (as across volumes), against `cp -R` of the same files
//     on the same file system, from the same run.
// Usage: bench_profile [total-MiB (default 2048)] [runs (default 5)]
// Prints medians, throughputs and the ratio cp time / fallback time (goal >= 1.0).

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "core/profile/materialize.h"

using namespace taldrove;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Shares of a real 3.3.5a client's 27 base files (about 5 GB in all): the
// large MPQs dominate, the program files are small.
double shareOf(const std::string& rel) {
  if (rel.ends_with(".exe") || rel.ends_with(".dll")) return 0.002;
  if (rel == "Data/common.MPQ") return 0.50;
  if (rel == "Data/common-2.MPQ") return 0.08;
  if (rel == "Data/expansion.MPQ") return 0.30;
  if (rel == "Data/lichking.MPQ") return 0.45;
  if (rel.starts_with("Data/patch")) return 0.06;
  if (rel.find("speech") != std::string::npos) return 0.10;
  return 0.04;
}

void makeBase(const std::string& root, double totalBytes) {
  auto rels = profile::workList("enUS");
  double sum = 0;
  for (const auto& r : rels) sum += shareOf(r);
  std::vector<char> block(1 << 20);
  unsigned seed = 12345;
  for (auto& c : block) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  for (const auto& r : rels) {
    auto size = static_cast<size_t>(totalBytes * shareOf(r) / sum);
    fs::create_directories(fs::path(root + "/" + r).parent_path());
    std::ofstream f(root + "/" + r, std::ios::binary);
    for (size_t left = size; left > 0;) {
      size_t n = std::min(left, block.size());
      block[0] = static_cast<char>(left);  // no two blocks alike
      f.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::ranges::sort(v);
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Untimed: the next run must not pay for this run's write-back.
void clear(const std::string& dir) {
  fs::remove_all(dir);
  sync();
  // Freed blocks are still being released after sync returns; without a pause
  // whichever copy runs next pays for it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

double timeCp(const std::string& base, const std::string& target) {
  std::vector<std::string> args = {"cp", "-R", base, target};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("spawn cp");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto t = seconds(Clock::now() - t0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "cp failed\n");
    std::exit(1);
  }
  return t;
}

double timeFallback(const std::string& base, const std::string& target) {
  // Linking fails as it does across volumes, so every file takes the copy path.
  auto crossDevice = [](const std::string& a, const std::string& b) -> Result<void> {
    return failSys("link " + a + " " + b, EXDEV);
  };
  auto t0 = Clock::now();
  auto r = profile::materializeWith(Context(), base, target, "enUS", crossDevice);
  auto t = seconds(Clock::now() - t0);
  if (!r) {
    std::fprintf(stderr, "copy fallback failed: %s\n", r.error().message().c_str());
    std::exit(1);
  }
  return t;
}

// Copy fallback against cp with the base and the copies inside `dir`.
void compareCopies(const std::string& dir, double mib, int runs) {
  std::string work = dir + "/taldrove-bench-XXXXXX";
  if (!mkdtemp(work.data())) {
    std::fprintf(stderr, "cannot make a folder in %s\n", dir.c_str());
    std::exit(1);
  }
  std::string base = work + "/base", out = work + "/out";
  makeBase(base, mib * 1024 * 1024);
  sync();
  uintmax_t bytes = 0;
  for (const auto& r : profile::workList("enUS")) bytes += fs::file_size(base + "/" + r);
  double mb = static_cast<double>(bytes) / 1e6;

  // One warm-up each, so both read the base from the page cache.
  timeFallback(base, out);
  clear(out);
  timeCp(base, out);
  clear(out);
  std::vector<double> ours, cp, ratios;
  for (int i = 0; i < runs; ++i) {
    // Alternate who goes first, so neither always meets the other's leftovers.
    double o = 0, c = 0;
    if (i % 2 == 0) {
      o = timeFallback(base, out);
      clear(out);
      c = timeCp(base, out);
      clear(out);
    } else {
      c = timeCp(base, out);
      clear(out);
      o = timeFallback(base, out);
      clear(out);
    }
    ours.push_back(o);
    cp.push_back(c);
    ratios.push_back(c / o);
    if (std::getenv("BENCH_VERBOSE")) std::printf("  run %d: fallback %.3f s, cp %.3f s\n", i, o, c);
  }
  fs::remove_all(work);
  double mo = median(ours), mc = median(cp);
  std::printf("in %s (%.0f MB, %d runs each):\n", dir.c_str(), mb, runs);
  std::printf("  copy fallback: median %.3f s, %.0f MB/s\n", mo, mb / mo);
  std::printf("  cp -R:         median %.3f s, %.0f MB/s\n", mc, mb / mc);
  std::printf("  ratio cp time / fallback time: %.2fx of medians, %.2fx median of pairs (goal >= 1.00)\n", mc / mo,
              median(ratios));
}

}  // namespace

int main(int argc, char** argv) {
  double mib = argc > 1 ? bench::numberArg<double>(argv[1], "MIB") : 2048;
  int runs = argc > 2 ? bench::numberArg<int>(argv[2], "RUNS") : 7;
  std::string work = (fs::temp_directory_path() / "taldrove-bench-XXXXXX").string();
  if (!mkdtemp(work.data())) return 1;
  std::string base = work + "/base", out = work + "/out";
  makeBase(base, mib * 1024 * 1024);
  sync();
  std::printf("fixture: the 27 base files of a profile, %.0f MiB in all\n", mib);

  // One volume: hard links only.
  std::vector<double> link;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto r = profile::materializeBase(Context(), base, out, "enUS");
    link.push_back(seconds(Clock::now() - t0));
    if (!r) {
      std::fprintf(stderr, "materialize failed: %s\n", r.error().message().c_str());
      return 1;
    }
    for (const auto& rel : profile::workList("enUS")) {
      struct stat a = {};
      struct stat b = {};
      stat((base + "/" + rel).c_str(), &a);
      stat((out + "/" + rel).c_str(), &b);
      if (a.st_ino != b.st_ino) {
        std::fprintf(stderr, "%s was copied, not linked\n", rel.c_str());
        return 1;
      }
    }
    fs::remove_all(out);
  }
  fs::remove_all(work);
  std::printf(
      "hard-link profile in %s: median %.3f ms over %d runs, 0 bytes copied (every file shares its base inode)\n",
      fs::temp_directory_path().c_str(), median(link) * 1e3, runs);

  // The copy path on disk, and in memory where the disk's own noise is gone.
  compareCopies(fs::temp_directory_path().string(), mib, runs);
  if (fs::is_directory("/dev/shm")) compareCopies("/dev/shm", mib, runs);
  return 0;
}
