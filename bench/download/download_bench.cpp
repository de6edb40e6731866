// The launcher's side of the download benchmarks, one command per figure so
// hyperfine can time it beside the reference tools:
//
//   bench_download get URL DEST_DIR REL_PATH SIZE SHA256   downloadFile into DEST_DIR
//   bench_download hash FILE                               verifyHash, prints the digest

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../lib/args.h"
#include "core/context/context.h"
#include "core/downloader/downloader.h"

using namespace taldrove;

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "hash" && argc == 3) {
    auto r = downloader::verifyHash(argv[2], "");
    if (r.digest.empty()) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 1;
    }
    std::printf("%s\n", r.digest.c_str());
    return 0;
  }
  if (cmd == "get" && argc == 7) {
    auto dl = downloader::Downloader::create();
    if (!dl) {
      std::fprintf(stderr, "%s\n", dl.error().message().c_str());
      return 1;
    }
    manifest::File f;
    f.url = argv[2];
    f.path = argv[4];
    f.size = bench::numberArg<int64_t>(argv[5], "SIZE");
    f.sha256 = argv[6];
    auto r = (*dl)->downloadFile(Context(), argv[3], f, 1, 1);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr,
               "usage: bench_download get URL DEST_DIR REL_PATH SIZE SHA256\n"
               "       bench_download hash FILE\n");
  return 2;
}
