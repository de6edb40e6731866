#pragma once
// What kind of failure an error is, for callers that decide on it (the page
// offers "Retry" after a network fault, "Check Update" after a repairable
// one, and says nothing after a cancel). The kind comes from the sentinels in
// the error chain and from its system error number, never from its words: a
// file named "cancelled.mpq" that fails to download is not a cancel.
//
// The code that detects a condition wraps the matching sentinel into the
// error it returns (Error::withCause / Error::wrap keep the message readable
// and the sentinel in the chain).

#include <string_view>

#include "core/error/error.h"

namespace taldrove {

enum class ErrorKind {
  cancelled,        // the caller stopped the work
  stalled,          // a transfer moved no byte for too long
  network,          // no connection, lost connection, name lookup, TLS, timeout
  httpStatus,       // the server answered with a status that is not the content
  digest,           // downloaded bytes are not what the signed manifest lists
  signature,        // a manifest whose signature or key does not check out
  diskFull,         // ENOSPC, EDQUOT, EFBIG
  permission,       // EACCES, EPERM, EROFS
  notFound,         // ENOENT, ENOTDIR
  invalidArgument,  // the call itself is wrong; nothing was tried
  busy,             // the same work is already running
  needsRepair,      // the realm's files must be brought back first
  internal,         // anything else
};

inline constexpr Sentinel kCancelled{"context canceled"};
inline constexpr Sentinel kDeadlineExceeded{"context deadline exceeded"};
inline constexpr Sentinel kStalled{"transfer stalled"};
inline constexpr Sentinel kNetwork{"network failure"};
inline constexpr Sentinel kHttpStatus{"unexpected http status"};
inline constexpr Sentinel kDigestMismatch{"digest mismatch"};
inline constexpr Sentinel kSignatureInvalid{"signature invalid"};
inline constexpr Sentinel kInvalidArgument{"invalid argument"};
inline constexpr Sentinel kBusy{"already running"};
inline constexpr Sentinel kNeedsRepair{"needs repair"};
inline constexpr Sentinel kDiskFull{"not enough free disk space"};

// The kind of `e`: a sentinel of the chain that has a kind decides; without
// one, the system error number; else Internal.
ErrorKind kindOf(const Error& e);

// The wire name: "cancelled", "http-status", "disk-full", ...
std::string_view kindName(ErrorKind k);

// `message` as an error of the given sentinel's kind (the message stays as it is).
inline Error kindError(const Sentinel& s, std::string message) {
  return Error::withCause(std::move(message), Error::of(s));
}
inline std::unexpected<Error> failKind(const Sentinel& s, std::string message) {
  return std::unexpected(kindError(s, std::move(message)));
}

}  // namespace taldrove
