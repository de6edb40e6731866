// What an fsync before the rename costs a kept file's write: the file
// written to a .tmp sibling and renamed, with and without fsync of the file
// and of its folder. Usage: fsync_cost <folder> [rounds]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/text/number.h"

static bool writeKept(const std::string& dir, const std::string& bytes, bool sync) {
  std::string path = dir + "/kept.json", tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (ok && sync) ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) return false;
  if (!sync) return true;
  // The rename itself is durable only once the folder is.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  ok = ::fsync(dfd) == 0;
  ::close(dfd);
  return ok;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fsync_cost <folder> [rounds]\n");
    return 2;
  }
  std::string dir = argv[1];
  auto rounds = argc > 2 ? taldrove::text::parseNumber<int>(argv[2]) : 200;
  if (!rounds || *rounds < 1) {
    std::fprintf(stderr, "fsync_cost: rounds must be a whole number above 0, not %s\n", argv[2]);
    return 2;
  }
  // About the size of a profiles.json with a few realms.
  std::string bytes(1500, 'x');
  for (bool sync : {false, true}) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < *rounds; ++i) {
      if (!writeKept(dir, bytes, sync)) {
        std::perror("write");
        return 1;
      }
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / *rounds;
    std::printf("%-13s %10.1f us per write (%d writes)\n", sync ? "with fsync" : "without fsync", us, *rounds);
  }
  std::remove((dir + "/kept.json").c_str());
  return 0;
}
