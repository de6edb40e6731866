#pragma once
// RFC 3339 times in UTC, as a manifest's "expires" carries them, to and from
// whole seconds since 1970-01-01 00:00:00 UTC. Plain calendar arithmetic:
// nothing here depends on the machine's time zone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taldrove::manifest {

// "2026-01-31T00:00:00Z": date, "T", time, an optional fraction of a second
// (dropped), and "Z" or "+00:00"/"-00:00". Letter case of "T" and "Z" is free,
// as RFC 3339 allows. Any other offset is refused: the time is signed, and
// one meaning per text keeps what the operator published readable as is.
std::optional<int64_t> parseUtcTime(std::string_view s);

// The form the operator's tool writes: "YYYY-MM-DDTHH:MM:SSZ".
std::string formatUtcTime(int64_t t);

}  // namespace taldrove::manifest
