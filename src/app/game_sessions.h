#pragma once
// The games the launcher started and that still run. While any does, the
// speed limit for playing applies; `onChange` hears when that begins and ends.

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace taldrove::app {

class GameSessions {
 public:
  // `onChange(playing)` runs on a watcher's thread or the caller of started().
  explicit GameSessions(std::function<void(bool playing)> onChange) : onChange_(std::move(onChange)) {}
  // Stops watching; the games go on.
  ~GameSessions();
  GameSessions(const GameSessions&) = delete;
  GameSessions& operator=(const GameSessions&) = delete;

  // A game with process id `pid` has started. A process that cannot be
  // watched (already ended) does not count.
  void started(long pid);
  bool playing() const;

 private:
  void ended();

  std::function<void(bool)> onChange_;
  mutable std::mutex mutex_;
  int running_ = 0;
  std::list<std::jthread> watchers_;
};

}  // namespace taldrove::app
