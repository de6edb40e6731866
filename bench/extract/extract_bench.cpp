// Unpacks one archive with the launcher's extractor, for timing from outside
// (run.sh runs it under hyperfine beside bsdtar and Info-ZIP unzip).
//
//   bench_extract ARCHIVE DEST

#include <cstdio>

#include "core/archive/unzip.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_extract ARCHIVE DEST\n");
    return 2;
  }
  auto r = taldrove::archive::unzip(taldrove::Context(), argv[1], argv[2], "Extracting");
  if (!r) {
    std::fprintf(stderr, "bench_extract: %s\n", r.error().message().c_str());
    return 1;
  }
  return 0;
}
