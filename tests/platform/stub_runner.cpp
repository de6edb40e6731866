// A stand-in for Wine: writes what the started process was given to the
// file named by $TALDROVE_STUB_REPORT, then exits. Lines: the working
// folder, each argument, the SigBlk and SigIgn lines of /proc/self/status,
// and "fd N TARGET" for each open descriptor.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/text/number.h"

int main(int argc, char** argv) {
  const char* report = std::getenv("TALDROVE_STUB_REPORT");
  if (!report) return 2;
  std::string out;
  char cwd[4096];
  out += std::string("cwd ") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (int i = 1; i < argc; ++i) out += std::string("arg ") + argv[i] + "\n";
  {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) out += line + "\n";
    }
  }
  // Listed before the report is opened, so only inherited descriptors show
  // (and the listing's own, which is left out by number).
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 3;
  std::vector<std::string> fds;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || taldrove::text::parseNumber<int>(n) == dirfd(d)) continue;
    fds.push_back(n);
  }
  closedir(d);
  for (const auto& n : fds) {
    char target[4096];
    ssize_t len = readlink(("/proc/self/fd/" + n).c_str(), target, sizeof target - 1);
    out += "fd " + n + " " + std::string(target, len > 0 ? static_cast<size_t>(len) : 0) + "\n";
  }
  std::string tmp = std::string(report) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return 4;
  std::fputs(out.c_str(), f);
  std::fclose(f);
  return std::rename(tmp.c_str(), report) == 0 ? 0 : 5;
}
