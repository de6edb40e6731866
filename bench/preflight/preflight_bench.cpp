// The check Play makes before it starts the game, on a profile of 10,000
// realm files (goal: at most 50 ms):
//  - launcher: app::changedFiles, which loads the profile's index of verified
//    files and compares each file's stat with its entry (nothing is read);
//  - reference: a bare stat() of each file from the same run, the floor any
//    such check stands on.
// Usage: bench_preflight [files (default 10000)] [Google Benchmark flags]
// Prints each median, wall clock and CPU time (and how much of the launcher's
// is loading the index), and the ratio launcher / reference. Quote figures from a release tree.

#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../lib/args.h"
#include "app/preflight.h"
#include "core/digest/sha256.h"
#include "core/downloader/verified_index.h"
#include "core/platform/fs.h"

using namespace taldrove;
namespace fs = std::filesystem;

namespace {

struct Profile {
  fs::path dir;
  std::string root;
  std::string state;
  app::InstalledSet installed;
  std::vector<std::string> paths;
};

Profile* g = nullptr;

Profile make(int files) {
  Profile p;
  p.dir = fs::temp_directory_path() / ("bench-preflight-" + std::to_string(::getpid()));
  p.root = (p.dir / "profile").string();
  p.state = (p.dir / "state").string();
  fs::create_directories(p.state);
  downloader::VerifiedIndex index = downloader::VerifiedIndex::open(p.state, p.root);
  std::vector<std::pair<std::string, std::string>> made;
  for (int i = 0; i < files; ++i) {
    // A realm's files spread over a few folders, as patches and add-on data are.
    std::string rel = "Data/realm" + std::to_string(i % 20) + "/file-" + std::to_string(i) + ".bin";
    fs::path path = fs::path(p.root) / rel;
    fs::create_directories(path.parent_path());
    std::string body = "content of " + rel;
    std::ofstream(path, std::ios::binary) << body;
    digest::Sha256 sha;
    sha.update(body);
    made.emplace_back(rel, sha.finishHex().value());
  }
  // Entries checked this close to the files' times are not trusted by the
  // index; a real profile's files are older than that.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const int64_t now = downloader::VerifiedIndex::nowNs();
  for (const auto& [rel, sha] : made) {
    std::string path = p.root + "/" + rel;
    index.record(rel, path, sha, platform::fileInfo(path).value(), now);
    p.installed.files.push_back({rel, sha});
    p.paths.push_back(path);
  }
  if (!index.save()) std::abort();
  return p;
}

void launcherPreflight(benchmark::State& state) {
  while (state.KeepRunning()) {
    auto changed = app::changedFiles(g->state, g->root, g->installed);
    if (!changed.empty()) state.SkipWithError("files reported changed");
    benchmark::DoNotOptimize(changed);
  }
}

// The launcher's part that is not a stat: reading the index file.
void indexLoad(benchmark::State& state) {
  while (state.KeepRunning()) {
    auto index = downloader::VerifiedIndex::open(g->state, g->root);
    benchmark::DoNotOptimize(index);
  }
}

void statLoopReference(benchmark::State& state) {
  while (state.KeepRunning()) {
    int64_t sum = 0;
    for (const auto& path : g->paths) {
      struct stat st = {};
      if (::stat(path.c_str(), &st) == 0) sum += st.st_size;
    }
    benchmark::DoNotOptimize(sum);
  }
}

// Keeps each benchmark's median for the summary line.
class Summary : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> medianMs;
  std::map<std::string, double> medianCpuMs;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.aggregate_name != "median") continue;
      medianMs[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e6;  // ns per iteration -> ms
      medianCpuMs[r.run_name.function_name] = r.GetAdjustedCPUTime() / 1e6;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  int files = 10000;
  if (argc > 1 && argv[1][0] != '-') {
    files = bench::numberArg<int>(argv[1], "FILES");
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
  }
  Profile p = make(files);
  g = &p;
  benchmark::RegisterBenchmark("launcher_preflight", launcherPreflight)
      ->Unit(benchmark::kNanosecond)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("index_load", indexLoad)
      ->Unit(benchmark::kNanosecond)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("stat_loop_reference", statLoopReference)
      ->Unit(benchmark::kNanosecond)
      ->Repetitions(9)
      ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  double launcher = summary.medianMs["launcher_preflight"];
  double reference = summary.medianMs["stat_loop_reference"];
  std::printf(
      "pre-flight of %d files: launcher %.2f ms (goal <= 50 ms; index load %.2f ms of it), stat loop %.2f ms, ratio "
      "%.2f\n",
      files, launcher, summary.medianMs["index_load"], reference, reference > 0 ? launcher / reference : 0.0);
  // On a shared machine the wall clock also counts the time other work held
  // the CPU; the CPU time of this process is printed beside it.
  double launcherCpu = summary.medianCpuMs["launcher_preflight"];
  double referenceCpu = summary.medianCpuMs["stat_loop_reference"];
  std::printf("CPU time: launcher %.2f ms (index load %.2f ms), stat loop %.2f ms, ratio %.2f\n", launcherCpu,
              summary.medianCpuMs["index_load"], referenceCpu, referenceCpu > 0 ? launcherCpu / referenceCpu : 0.0);
  fs::remove_all(p.dir);
  return 0;
}
