#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX signals, which <csignal> does not declare
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/platform/fd.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"

namespace taldrove::platform {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Windows programs run through Wine: $WINE when set, else "wine" on PATH.
// The result is absolute: the game's process changes into the profile
// folder before it starts the runner, and a relative name (or PATH element)
// means the launcher's working folder, not the profile's.
Result<std::string> findRunner() {
  std::string name = env("WINE");
  if (name.empty()) name = "wine";
  if (name.find('/') != std::string::npos) return absolute(name);
  std::string path = env("PATH");
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(':', i);
    if (j == std::string::npos) j = path.size();
    // An empty element means the working folder.
    std::string candidate = j > i ? path.substr(i, j - i) : std::string(".");
    i = j + 1;
    candidate += '/';
    candidate += name;
    if (isExecutableFile(candidate)) return absolute(candidate);
  }
  return fail(quote(name) + " not found in PATH: install Wine to play on this system, or set WINE to the Wine program");
}

// What the two forked processes report back through the pipe.
struct Report {
  int kind;  // 1: the game's pid; 2: an errno from exec; 3: an errno from preparing the process
  int value;
};

void report(int fd, int kind, int value) {
  Report r{kind, value};
  // One write of fewer than PIPE_BUF bytes is atomic; nothing to do on failure.
  [[maybe_unused]] ssize_t n = ::write(fd, &r, sizeof r);
}

// In the game's process, after fork: what the launcher set up for itself is
// not the game's. Blocked or ignored signals would stay so across exec (the
// web shell blocks SIGINT and SIGTERM and ignores SIGPIPE), and every
// descriptor without close-on-exec (pooled connections, an accepted socket)
// would stay open in the game. Only async-signal-safe calls here.
void giveTheGameACleanSlate() {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);  // SIGKILL, SIGSTOP refuse: fine
  sigset_t none;
  ::sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Close-on-exec rather than closed: the report pipe must stay open until
  // exec succeeds, and closes then like every other descriptor above 2.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit lim{};
  int top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? static_cast<int>(lim.rlim_cur)
                                                                                   : 65536;
  for (int fd = 3; fd < top; ++fd) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

Result<long> startGame(const std::string& exeIn, const std::string& workDirIn) {
  std::string runner = TRY(findRunner());
  // Both are named from the launcher's working folder, which the game's
  // process leaves before exec.
  const std::string exe = TRY(absolute(exeIn));
  const std::string workDir = TRY(absolute(workDirIn));

  // Everything the children need is prepared here: after fork only
  // async-signal-safe calls are allowed in a threaded program.
  std::vector<char*> argv = {runner.data(), const_cast<char*>(exe.c_str()), nullptr};
  const char* dir = workDir.c_str();
  const char* devnull = "/dev/null";

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failSys("pipe", errno);
  // Owned on this side; the children leave by _exit, so nothing is closed twice.
  Fd readEnd(fds[0]), writeEnd(fds[1]);

  // Fork twice: the middle process exits at once and is reaped here, so the
  // game is adopted by init, never becomes our zombie, and is never waited for.
  pid_t middle = ::fork();
  if (middle < 0) return failSys("fork", errno);
  if (middle == 0) {
    ::close(fds[0]);
    ::setsid();  // a session of its own: the launcher's terminal and signals do not reach the game
    pid_t game = ::fork();
    if (game < 0) {
      report(fds[1], 3, errno);
      ::_exit(1);
    }
    if (game == 0) {
      int null = ::open(devnull, O_RDWR);
      if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::chdir(dir) != 0) {
        report(fds[1], 3, errno);
        ::_exit(127);
      }
      if (null > 2) ::close(null);
      giveTheGameACleanSlate();
      ::execve(argv[0], argv.data(), environ);
      report(fds[1], 2, errno);
      ::_exit(127);
    }
    report(fds[1], 1, static_cast<int>(game));
    ::_exit(0);
  }

  (void)writeEnd.close();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // End of file comes once the middle process has exited and the game has
  // either exec'd (closing the pipe through O_CLOEXEC) or died reporting why.
  long pid = 0;
  int failure = 0, setupFailure = 0;
  Report r{};
  for (;;) {
    ssize_t n = ::read(readEnd.get(), &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;
    if (r.kind == 1) pid = r.value;
    if (r.kind == 2) failure = r.value;
    if (r.kind == 3) setupFailure = r.value;
  }
  if (setupFailure != 0) return failSys("prepare the game's process in " + workDir, setupFailure);
  if (failure != 0) return failSys("exec " + runner, failure);
  if (pid == 0) return fail("exec " + runner + ": the starting process ended without starting it");
  return pid;
}

}  // namespace taldrove::platform
