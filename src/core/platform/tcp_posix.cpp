/*
 * Turns an address string into a connected non-blocking socket within one time limit. dialTcp
 * fixes a single deadline, splits the address, resolves it and tries the results in order. The
 * lookup and the attempts all measure against that deadline, so time spent in one step is taken
 * from the next. A name lookup shares its state with a detached thread, and a mutex settles which
 * side owns the result.
 */
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/platform/tcp.h"

namespace taldrove::platform {

using Clock = std::chrono::steady_clock;

// Works on the text alone: "[::1]:80" gives "::1" and "80", while "::1:80" is refused because the
// host left of the last colon still holds a colon. An empty host passes, so ":80" gives "" and
// "80"; the port is not checked to be a number.
Result<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
  auto bad = [&](std::string_view why) { return fail("address " + std::string(address) + ": " + std::string(why)); };
  std::string_view host, port;
  if (address.starts_with('[')) {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in address");
    host = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (rest.empty()) return bad("missing port in address");
    if (rest.front() != ':') return bad("unexpected characters after ']' in address");
    port = rest.substr(1);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port in address");
    host = address.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return bad("too many colons in address");
    port = address.substr(colon + 1);
  }
  if (port.empty()) return bad("missing port in address");
  return std::pair{std::string(host), std::string(port)};
}

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// getaddrinfo cannot be interrupted, so a name lookup runs on a thread of its
// own; when the caller's limit passes first, the thread finishes alone and
// frees what it found.
struct Lookup {
  // Guards the fields below. Both sides hold it while they decide, so a result is either handed
  // over or abandoned, and the address list is freed once.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  addrinfo* found = nullptr;
};

addrinfo hintsFor(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type, and dialTcp
  // would try it repeatedly.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  return hints;
}

Result<AddrList> resolve(const std::string& host, const std::string& port, Clock::time_point deadline) {
  auto lookupError = [&](int rc) {
    return fail("lookup " + host + ": " + (rc == EAI_SYSTEM ? std::string(strerror(errno)) : gai_strerror(rc)));
  };
  // A null node makes getaddrinfo answer with the loopback address, so ":80" dials this machine.
  const char* node = host.empty() ? nullptr : host.c_str();
  // Address literals need no lookup and no thread.
  addrinfo hints = hintsFor(AI_NUMERICHOST);
  addrinfo* found = nullptr;
  int rc = getaddrinfo(node, port.c_str(), &hints, &found);
  if (rc == 0) return AddrList(found);
  // EAI_NONAME here means that the host is not a numeric address, so it may still be a name. Other
  // errors are final, and with no host there is no name to look up.
  if (rc != EAI_NONAME || !node) return lookupError(rc);

  auto lookup = std::make_shared<Lookup>();
  // The lambda copies the strings and the shared pointer because the thread may outlive this call
  // and its caller's arguments.
  std::thread([lookup, host, port] {
    addrinfo byName = hintsFor(0);
    addrinfo* res = nullptr;
    int status = getaddrinfo(host.c_str(), port.c_str(), &byName, &res);
    std::lock_guard lock(lookup->m);
    if (lookup->abandoned) {
      if (res) freeaddrinfo(res);
      return;
    }
    lookup->rc = status;
    lookup->found = res;
    lookup->done = true;
    lookup->cv.notify_all();
  }).detach();

  std::unique_lock lock(lookup->m);
  // The predicate is checked under the lock even after the deadline, so a result that arrives just
  // in time is used. On a timeout the lock stays held until abandoned is set, and the thread
  // cannot publish in between.
  if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
    lookup->abandoned = true;
    return failSys("lookup " + host, ETIMEDOUT);
  }
  if (lookup->rc != 0) return lookupError(lookup->rc);
  return AddrList(lookup->found);
}

// One connection attempt, ending at the deadline.
Result<TcpConnection> attempt(const addrinfo* ai, Clock::time_point deadline) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return failSys("socket", errno);
  // From here conn owns the descriptor, so each error return below closes it.
  TcpConnection conn(fd);
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return conn;
  if (errno != EINPROGRESS) return failSys("connect", errno);
  for (;;) {
    // Rounded up: with 0.4 ms left, poll waits 1 ms, where rounding down would give 0 and report a
    // timeout early. The cap below keeps the value within poll's int.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return failSys("connect", ETIMEDOUT);
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failSys("poll", errno);
    if (n == 0) continue;  // the loop head turns the passed deadline into the error
    // A socket becomes writable when the connection fails as well as when it succeeds; SO_ERROR
    // tells which, with 0 for connected.
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) return failSys("connect", errno);
    if (soErr != 0) return failSys("connect", soErr);
    return conn;
  }
}

}  // namespace

Result<TcpConnection> dialTcp(std::string_view address, std::chrono::milliseconds limit) {
  // Taken once, before the lookup: with a limit of 3000 ms and a lookup of 1000 ms, the connection
  // attempts share the remaining 2000 ms.
  auto deadline = Clock::now() + limit;
  auto split = splitHostPort(address);
  // The error from splitHostPort already quotes the address, so the shorter prefix avoids naming
  // it twice.
  if (!split) return failWrap("dial tcp", std::move(split).error());
  auto& [host, port] = *split;
  std::string context = "dial tcp " + std::string(address);

  auto addrs = resolve(host, port, deadline);
  if (!addrs) return failWrap("dial tcp", std::move(addrs).error());

  // The first failure is the one worth reporting: later addresses are
  // usually other families of the same host failing the same way.
  std::optional<Error> first;
  for (const addrinfo* ai = addrs->get(); ai; ai = ai->ai_next) {
    auto conn = attempt(ai, deadline);
    if (conn) return std::move(*conn);
    if (!first) first = std::move(conn).error();
    // An attempt that used up the time leaves none for later addresses, which would only add
    // timeouts.
    if (Clock::now() >= deadline) break;
  }
  if (!first) return fail(context + ": no addresses");
  return failWrap(context, std::move(*first));
}

}  // namespace taldrove::platform
