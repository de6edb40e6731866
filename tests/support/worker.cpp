#include "support/worker.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace taldrove::testkit {

namespace {
// The descriptor the worker signals on, as named on its command line.
constexpr int kReadyFd = 3;
}  // namespace

Worker startWorker(const std::vector<std::string>& args, bool signalsReady) {
  const std::string program = std::string(TALDROVE_BIN_DIR) + "/test_worker";
  std::vector<std::string> all;
  if (signalsReady) all = {"--ready-fd", std::to_string(kReadyFd)};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  Worker w;
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (signalsReady) {
    // Close-on-exec in this process, so other children never hold the write
    // end; dup2 gives the worker its own copy without the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return w;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], kReadyFd);
  }
  int err = posix_spawn(&w.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (signalsReady) {
    close(fds[1]);
    w.ready = fds[0];
  }
  if (err != 0) {
    if (w.ready >= 0) close(w.ready);
    w = Worker{};
    errno = err;
  }
  return w;
}

void awaitReady(Worker& w) {
  if (w.ready < 0) return;
  char one;
  while (read(w.ready, &one, 1) < 0 && errno == EINTR) {
  }
  close(w.ready);
  w.ready = -1;
}

}  // namespace taldrove::testkit
