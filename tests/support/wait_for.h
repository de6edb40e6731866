#pragma once
#include <chrono>
#include <thread>

namespace taldrove::testkit {

// Polls `pred` until it holds or `limit` passes; true when it held. Use this
// instead of sleeps when a test waits for another thread.
template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace taldrove::testkit
