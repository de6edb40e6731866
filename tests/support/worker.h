#pragma once
// Starts test_worker (tests/support/worker) as a child process. Tests that
// kill work part way through run it there rather than in a bare fork of the
// test process, whose server threads may hold locks at the moment of the fork.

#include <sys/types.h>

#include <string>
#include <vector>

namespace taldrove::testkit {

struct Worker {
  pid_t pid = -1;  // -1 when it could not be started (errno is set)
  int ready = -1;  // with awaitReady: read end of the pipe the worker signals on
};

// Starts test_worker with `args`. With `signalsReady` the worker writes once
// when its work begins, so a test's random delay before a kill starts there
// and not while a loaded machine is still starting the program.
Worker startWorker(const std::vector<std::string>& args, bool signalsReady = false);

// Waits until the worker has begun its work, or has ended; closes the pipe.
void awaitReady(Worker& w);

}  // namespace taldrove::testkit
