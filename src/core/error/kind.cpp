#include "core/error/kind.h"

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

namespace taldrove {

namespace {

std::optional<ErrorKind> sentinelKind(const Error& e) {
  static const std::array<std::pair<const Sentinel*, ErrorKind>, 11> table{{
      {&kCancelled, ErrorKind::Cancelled},
      {&kDeadlineExceeded, ErrorKind::Network},
      {&kStalled, ErrorKind::Stalled},
      {&kNetwork, ErrorKind::Network},
      {&kHttpStatus, ErrorKind::HttpStatus},
      {&kDigestMismatch, ErrorKind::Digest},
      {&kSignatureInvalid, ErrorKind::Signature},
      {&kInvalidArgument, ErrorKind::InvalidArgument},
      {&kBusy, ErrorKind::Busy},
      {&kNeedsRepair, ErrorKind::NeedsRepair},
      {&kDiskFull, ErrorKind::DiskFull},
  }};
  for (const auto& [s, k] : table) {
    if (e.sentinel() == s) return k;
  }
  return std::nullopt;
}

std::optional<ErrorKind> errnoKind(int n) {
  switch (n) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorKind::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKind::Permission;
    case ENOENT:
    case ENOTDIR: return ErrorKind::NotFound;
    case ECONNREFUSED:
    case ECONNRESET:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH: return ErrorKind::Network;
    case ECANCELED: return ErrorKind::Cancelled;
    default: return std::nullopt;
  }
}

}  // namespace

ErrorKind kindOf(const Error& e) {
  for (const Error* c = &e; c; c = c->cause()) {
    if (auto k = sentinelKind(*c)) return *k;
  }
  if (auto k = errnoKind(e.errnum())) return *k;
  return ErrorKind::Internal;
}

std::string_view kindName(ErrorKind k) {
  switch (k) {
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Stalled: return "stalled";
    case ErrorKind::Network: return "network";
    case ErrorKind::HttpStatus: return "http-status";
    case ErrorKind::Digest: return "digest";
    case ErrorKind::Signature: return "signature";
    case ErrorKind::DiskFull: return "disk-full";
    case ErrorKind::Permission: return "permission";
    case ErrorKind::NotFound: return "not-found";
    case ErrorKind::InvalidArgument: return "invalid-argument";
    case ErrorKind::Busy: return "busy";
    case ErrorKind::NeedsRepair: return "needs-repair";
    case ErrorKind::Internal: return "internal";
  }
  return "internal";
}

}  // namespace taldrove
