#pragma once
// How much room a volume has left, for refusing an install that cannot fit
// before it fills the disk half way.

#include <cstdint>
#include <string>

#include "core/error/error.h"

namespace taldrove::platform {

// Bytes that the current user may still write on the volume holding `path`
// (which must exist). "statfs PATH: ..." on failure.
Result<uint64_t> freeSpace(const std::string& path);

}  // namespace taldrove::platform
