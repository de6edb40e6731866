#pragma once
// Noticing the end of a process the launcher started but does not wait for
// (the game is no child of ours once it runs, see process.h).

#include <stop_token>

#include "core/error/error.h"
#include "core/platform/fd.h"

namespace taldrove::platform {

class ProcessWatch {
 public:
  // Fails when no such process runs any more.
  static Result<ProcessWatch> open(long pid);

  // Blocks until the process has ended (true) or `stop` is requested (false).
  bool waitExit(const std::stop_token& stop);

 private:
  ProcessWatch(long pid, Fd fd) : pid_(pid), fd_(std::move(fd)) {}
  long pid_ = 0;
  // A pidfd where the kernel has them; without one the process is looked
  // for now and then, which a reused id can fool.
  Fd fd_;
};

}  // namespace taldrove::platform
