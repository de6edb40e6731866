/*
 * Sorts an error chain into one ErrorKind. Sentinels are tried over the whole chain before any
 * system error number, because the code that wrapped one knew more than the number tells: kNetwork
 * around an ENOSPC is a network failure, not a full disk.
 */
#include "core/error/kind.h"

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

namespace taldrove {

namespace {

// Looks at this one link only; kindOf does the walking. Several sentinels may share a kind, as a
// passed deadline counts as network.
std::optional<ErrorKind> sentinelKind(const Error& e) {
  static const std::array<std::pair<const Sentinel*, ErrorKind>, 11> kTable{{
      {&kCancelled, ErrorKind::cancelled},
      {&kDeadlineExceeded, ErrorKind::network},
      {&kStalled, ErrorKind::stalled},
      {&kNetwork, ErrorKind::network},
      {&kHttpStatus, ErrorKind::httpStatus},
      {&kDigestMismatch, ErrorKind::digest},
      {&kSignatureInvalid, ErrorKind::signature},
      {&kInvalidArgument, ErrorKind::invalidArgument},
      {&kBusy, ErrorKind::busy},
      {&kNeedsRepair, ErrorKind::needsRepair},
      {&kDiskFull, ErrorKind::diskFull},
  }};
  for (const auto& [s, k] : kTable) {
    // Identity works across source files because the sentinels are inline constants, with one
    // address in the whole program.
    if (e.sentinel() == s) return k;
  }
  return std::nullopt;
}

std::optional<ErrorKind> errnoKind(int n) {
  switch (n) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorKind::diskFull;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKind::permission;
    case ENOENT:
    case ENOTDIR: return ErrorKind::notFound;
    case ECONNREFUSED:
    case ECONNRESET:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH: return ErrorKind::network;
    default: return std::nullopt;
  }
}

}  // namespace

ErrorKind kindOf(const Error& e) {
  // The outermost sentinel found in the table decides; one without a row is passed over and the
  // walk goes on.
  for (const Error* c = &e; c; c = c->cause()) {
    if (auto k = sentinelKind(*c)) return *k;
  }
  // errnum() gives only the first number in the chain. If that one has no kind, deeper numbers are
  // not tried and the answer is internal.
  if (auto k = errnoKind(e.errnum())) return *k;
  return ErrorKind::internal;
}

std::string_view kindName(ErrorKind k) {
  switch (k) {
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::stalled: return "stalled";
    case ErrorKind::network: return "network";
    case ErrorKind::httpStatus: return "http-status";
    case ErrorKind::digest: return "digest";
    case ErrorKind::signature: return "signature";
    case ErrorKind::diskFull: return "disk-full";
    case ErrorKind::permission: return "permission";
    case ErrorKind::notFound: return "not-found";
    case ErrorKind::invalidArgument: return "invalid-argument";
    case ErrorKind::busy: return "busy";
    case ErrorKind::needsRepair: return "needs-repair";
    case ErrorKind::internal: return "internal";
  }
  // Reached only by a value outside the enumerators.
  return "internal";
}

}  // namespace taldrove
