/*
 * Holds one error number per call in relaxed atomics, so threads can set and read entries without
 * a lock; zero initialisation means nothing starts refused.
 */
#include "core/platform/refusals.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace taldrove::platform {

namespace {
std::array<std::atomic<int>, static_cast<size_t>(Call::count)> refused{};
}  // namespace

void refuseForTesting(Call call, int errnum) {
  refused[static_cast<size_t>(call)].store(errnum, std::memory_order_relaxed);
}

int refusedForTesting(Call call) { return refused[static_cast<size_t>(call)].load(std::memory_order_relaxed); }

}  // namespace taldrove::platform
