// The launcher's side of the sync benchmarks: one sync through the same path
// the app takes (syncWithIndex), so hyperfine can time it beside aria2c.
//
//   bench_sync LIST ROOT STATE
//
// LIST holds one file a line: URL, path, size and SHA-256, separated by tabs.
// ROOT is the profile folder, STATE the folder of its quick-check index (a
// second run with the same STATE is a sync where nothing changed).

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "../lib/args.h"
#include "core/context/context.h"
#include "core/downloader/downloader.h"
#include "core/downloader/verified_index.h"
#include "core/downloader/verified_sync.h"
#include "core/manifest/manifest.h"

using namespace taldrove;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_sync LIST ROOT STATE\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  manifest::Manifest m;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    manifest::File f;
    std::string size;
    std::getline(fields, f.url, '\t');
    std::getline(fields, f.path, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, f.sha256, '\t');
    f.size = bench::numberArg<int64_t>(size.c_str(), "size");
    f.required = true;
    m.files.push_back(std::move(f));
  }
  auto dl = downloader::Downloader::create();
  if (!dl) {
    std::fprintf(stderr, "%s\n", dl.error().message().c_str());
    return 1;
  }
  auto index = downloader::VerifiedIndex::open(argv[3], argv[2]);
  const auto started = std::chrono::steady_clock::now();
  auto r = downloader::syncWithIndex(**dl, Context(), argv[2], m, downloader::CheckOptions{}, index);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::fprintf(stderr, "%zu files, %d fetched, %.3f s\n", m.files.size(), r->repaired, seconds);
  return 0;
}
