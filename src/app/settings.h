#pragma once
// The player's settings: kept as settings.json in the launcher's config
// folder, read at start-up, changed by SetSettings, announced with
// "settings:changed". A change takes effect at once: the speed limit of
// running transfers included.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/json/value.h"
#include "core/json/write.h"

namespace taldrove::app {

// What the window does once the game it started is running.
enum class OnGameStart { stay, minimize, close };
std::string_view onGameStartName(OnGameStart a);

struct Settings {
  // KiB per second across every transfer together; 0: no limit.
  int64_t downloadLimitKBps = 0;
  // The limit while a game the launcher started runs; 0: the same as above.
  int64_t downloadLimitWhilePlayingKBps = 0;
  OnGameStart onGameStart = OnGameStart::stay;
  // Tell the player when long work ends while the window is in the background.
  bool notifications = false;

  void toJson(json::Writer& w) const;
  bool operator==(const Settings&) const = default;

  // The limit in bytes per second, 0 for none, given whether a game runs.
  int64_t limitBytesPerSec(bool playing) const;
};

// The highest limit accepted: 10 GiB/s is beyond any line and still far
// from overflowing the byte arithmetic.
inline constexpr int64_t kMaxLimitKBps = int64_t{10} * 1024 * 1024;

// `base` changed by the members of `changes`, a JSON object that may name
// any of the keys (exactly, or else without regard to case). An unknown key,
// a value of the wrong type or out of range is refused with an error that
// names it, and nothing changes.
Result<Settings> applyChanges(const Settings& base, const json::Value& changes);

class SettingsStore {
 public:
  // Reads `path` when it exists. An unreadable or invalid file leaves the
  // defaults in force and is reported through `loadProblem()`; it is
  // replaced by the next change, never before.
  explicit SettingsStore(std::string path);

  Settings get() const;
  // Applies `changes`, writes the file and answers with the new settings.
  // Nothing changes, on disk or in memory, when the changes are refused or
  // the file cannot be written.
  Result<Settings> set(const json::Value& changes);

  const std::string& path() const { return path_; }
  const std::string& loadProblem() const { return loadProblem_; }

 private:
  std::string path_;
  std::string loadProblem_;
  mutable std::mutex mutex_;
  Settings current_;
};

}  // namespace taldrove::app
