// The work that some tests kill part way through, as a program of its own.
// A test process runs server threads, and a child forked from it inherits
// whatever locks those threads held at that moment (the allocator's among
// them): a bare forked child that goes on to start threads can hang. This
// program is started with posix_spawn instead, so it begins with a fresh
// process image.
//
//   test_worker [--ready-fd N] download <root> <url> <path> <size> <sha256>
//     downloads one file of a manifest into the profile folder <root>, once.
//   test_worker [--ready-fd N] download-many <root> (<url> <path> <size> <sha256>)...
//     downloads the files side by side into <root> as one batch, once.
//   test_worker [--ready-fd N] install-addons <addons folder> <first> <zip>...
//     installs the zips in turn, starting with the <first>th, until killed.
//   test_worker [--ready-fd N] hold-lock <lock file>
//     takes the advisory lock as another launcher process would, and keeps it
//     until killed.
//   test_worker [--ready-fd N] record-manifest-state <state folder> <realm> <count>
//     records versions 1 to <count> for <realm> and for the realm "shared",
//     as the update check of another launcher process does.
// With --ready-fd it writes one byte to descriptor N as its work begins.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/context/context.h"
#include "core/context/path_locks.h"
#include "core/downloader/downloader.h"
#include "core/manifest/manifest.h"
#include "core/manifest/state_store.h"
#include "core/packages/addons.h"
#include "core/platform/file_lock.h"
#include "core/text/number.h"

namespace {

using namespace taldrove;

// Where to say that the work begins; -1 for nowhere.
int readyFd = -1;

void begin() {
  if (readyFd < 0) return;
  char one = 1;
  (void)!write(readyFd, &one, 1);
  close(readyFd);
  readyFd = -1;
}

int usage() {
  std::fputs(
      "usage: test_worker [--ready-fd N] download <root> <url> <path> <size> <sha256>\n"
      "       test_worker [--ready-fd N] download-many <root> (<url> <path> <size> <sha256>)...\n"
      "       test_worker [--ready-fd N] install-addons <addons folder> <first> <zip>...\n"
      "       test_worker [--ready-fd N] hold-lock <lock file>\n"
      "       test_worker [--ready-fd N] record-manifest-state <state folder> <realm> <count>\n",
      stderr);
  return 64;
}

// The manifest files named by words[at..] in fours: URL, path, size, digest;
// none when a size is not a number.
std::vector<manifest::File> filesOf(const std::vector<std::string>& words, size_t at) {
  std::vector<manifest::File> out;
  for (; at + 4 <= words.size(); at += 4) {
    manifest::File f;
    f.url = words[at];
    f.path = words[at + 1];
    auto size = text::parseNumber<int64_t>(words[at + 2]);
    if (!size) return {};
    f.size = *size;
    f.sha256 = words[at + 3];
    f.required = true;
    out.push_back(std::move(f));
  }
  return out;
}

int failed(const Error& e) {
  std::fprintf(stderr, "test_worker: %s\n", e.message().c_str());
  return 1;
}

int download(const std::vector<std::string>& a) {
  if (a.size() != 5) return usage();
  const std::vector<manifest::File> files = filesOf(a, 1);
  if (files.empty()) return usage();
  const manifest::File& f = files.front();
  auto dl = downloader::Downloader::create();
  if (!dl) return failed(dl.error());
  begin();
  auto r = (*dl)->downloadFile(Context(), a[0], f, 1, 1);
  return r ? 0 : failed(r.error());
}

int downloadMany(const std::vector<std::string>& a) {
  if (a.size() < 5 || (a.size() - 1) % 4 != 0) return usage();
  const std::vector<manifest::File> files = filesOf(a, 1);
  if (files.empty()) return usage();
  std::vector<downloader::Downloader::Job> jobs;
  for (const auto& f : files) {
    auto dest = downloader::destinationPath(a[0], f.path);
    if (!dest) return failed(dest.error());
    jobs.push_back({&f, *dest, static_cast<int>(jobs.size()) + 1});
  }
  auto dl = downloader::Downloader::create();
  if (!dl) return failed(dl.error());
  begin();
  auto r = (*dl)->downloadMany(Context(), jobs, static_cast<int>(jobs.size()));
  return r ? 0 : failed(r.error());
}

int installAddons(const std::vector<std::string>& a) {
  if (a.size() < 3) return usage();
  const std::vector<std::string> zips(a.begin() + 2, a.end());
  PathLocks locks;
  begin();
  auto first = text::parseNumber<size_t>(a[1]);
  if (!first) return usage();
  for (size_t i = *first;; ++i) {
    auto r = packages::installAddonArchive(Context(), locks, zips[i % zips.size()], a[0]);
    if (!r) {
      std::fprintf(stderr, "test_worker: %s\n", r.error().message().c_str());
      return 2;
    }
  }
}

int holdLock(const std::vector<std::string>& a) {
  if (a.size() != 1) return usage();
  auto lock = platform::FileLock::acquire(Context(), a[0], platform::FileLock::Wait::no);
  if (!lock) {
    std::fprintf(stderr, "test_worker: %s\n", lock.error().message().c_str());
    return 1;
  }
  begin();
  for (;;) pause();
}

int recordManifestState(const std::vector<std::string>& a) {
  if (a.size() != 3) return usage();
  auto store = manifest::StateStore::open(a[0]);
  if (!store) {
    std::fprintf(stderr, "test_worker: %s\n", store.error().message().c_str());
    return 1;
  }
  begin();
  const auto count = text::parseNumber<int>(a[2]);
  if (!count) return usage();
  for (int i = 1; i <= *count; ++i) {
    for (const std::string& id : {a[1], std::string("shared")}) {
      manifest::ServerState s;
      s.etag = a[1] + "-" + std::to_string(i);
      s.version = i;
      s.versionHash = "hash-" + std::to_string(i);
      if (auto r = (*store)->set(id, s); !r) {
        std::fprintf(stderr, "test_worker: %s\n", r.error().message().c_str());
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.size() >= 2 && words[0] == "--ready-fd") {
    auto fd = text::parseNumber<int>(words[1]);
    if (!fd) return usage();
    readyFd = *fd;
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.empty()) return usage();
  const std::string command = words[0];
  const std::vector<std::string> args(words.begin() + 1, words.end());
  if (command == "download") return download(args);
  if (command == "download-many") return downloadMany(args);
  if (command == "install-addons") return installAddons(args);
  if (command == "hold-lock") return holdLock(args);
  if (command == "record-manifest-state") return recordManifestState(args);
  return usage();
}
