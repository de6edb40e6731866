// Unpacks one archive with the launcher's extractor, for timing from outside
// (run.sh runs it under hyperfine beside bsdtar and Info-ZIP unzip).
//
//   bench_extract ARCHIVE DEST [WORKERS]   (WORKERS: 0 = calling thread only;
//                                           default: the extractor's own choice)

#include <cstdio>
#include <cstdlib>

#include "../lib/args.h"
#include "core/archive/unzip.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: bench_extract ARCHIVE DEST [WORKERS]\n");
    return 2;
  }
  taldrove::archive::UnzipOptions options;
  if (argc == 4) options.workers = taldrove::bench::numberArg<int>(argv[3], "WORKERS");
  auto r = taldrove::archive::unzip(taldrove::Context(), argv[1], argv[2], "Extracting", options);
  if (!r) {
    std::fprintf(stderr, "bench_extract: %s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
