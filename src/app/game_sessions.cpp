/*
 * Counts the running games, with one watcher thread for each, and reports only the changes between
 * none and some.
 */
#include "app/game_sessions.h"

#include "core/platform/process_watch.h"

namespace taldrove::app {

GameSessions::~GameSessions() {
  // The threads are joined after the lock is released: a watcher inside ended() needs mutex_, so
  // joining while holding it would deadlock.
  std::list<std::jthread> watchers;
  {
    std::lock_guard g(mutex_);
    watchers.swap(watchers_);
  }
  // Each jthread is asked to stop and joined as the list goes.
}

void GameSessions::started(long pid) {
  auto watch = platform::ProcessWatch::open(pid);
  if (!watch) return;
  bool first = false;
  {
    std::lock_guard g(mutex_);
    first = running_++ == 0;
    watchers_.emplace_back([this, w = std::move(*watch)](const std::stop_token& stop) mutable {
      if (w.waitExit(stop)) ended();
    });
  }
  if (first && onChange_) onChange_(true);
}

void GameSessions::ended() {
  bool last = false;
  {
    std::lock_guard g(mutex_);
    last = --running_ == 0;
  }
  if (last && onChange_) onChange_(false);
}

bool GameSessions::playing() const {
  std::lock_guard g(mutex_);
  return running_ > 0;
}

}  // namespace taldrove::app
