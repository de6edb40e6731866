/*
 * Watches a process that is not our child, so waitpid cannot be used. open() settles the method
 * once, a pidfd or probing by id, and waitExit follows it by whether the descriptor is valid.
 */
#include <poll.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill(), which <csignal> does not declare
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/platform/process_watch.h"

namespace taldrove::platform {

namespace {

// How often a stop request is looked for while waiting.
constexpr int kSliceMs = 200;

}  // namespace

Result<ProcessWatch> ProcessWatch::open(long pid) {
  if (pid <= 0) return fail("watch process: invalid process id " + std::to_string(pid));
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd >= 0) return ProcessWatch(pid, Fd(fd));
  // Only a kernel without the call leads to probing; other errors, such as ESRCH for a process
  // already gone, are final.
  if (errno != ENOSYS) return failSys("watch process " + std::to_string(pid), errno);
  // Signal 0 delivers nothing and only checks existence. EPERM means the process exists but
  // belongs to someone else.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
    return failSys("watch process " + std::to_string(pid), ESRCH);
  return ProcessWatch(pid, Fd());
}

bool ProcessWatch::waitExit(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    if (fd_.valid()) {
      pollfd p{fd_.get(), POLLIN, 0};
      // A pidfd turns readable when its process ends. A timeout gives 0 and loops back to the stop
      // check.
      int n = ::poll(&p, 1, kSliceMs);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return true;  // nothing left to watch
    } else {
      if (::kill(static_cast<pid_t>(pid_), 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
  }
  return false;
}

}  // namespace taldrove::platform
