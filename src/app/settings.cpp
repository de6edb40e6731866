/*
 * Turns JSON into checked settings and back, and keeps the current ones in memory and in a file.
 * The start-up load and each later set go through applyChanges, the load starting from the
 * defaults and a set from the current values, so both obey the same rules. A set checks first,
 * then writes the file, then replaces the copy in memory.
 */
#include "app/settings.h"

#include <array>

#include "core/error/kind.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"
#include "core/text/ascii.h"

namespace taldrove::app {

namespace {

// A new setting needs its key here, a branch in applyChanges and a member in toJson; a key that
// toJson writes but this table lacks makes the next load refuse the whole file.
constexpr std::array<std::string_view, 4> kKeys = {"downloadLimitKBps", "downloadLimitWhilePlayingKBps", "onGameStart",
                                                   "notifications"};

// The key a member names, exactly or else ignoring case; "" for none.
std::string_view knownKey(std::string_view name) {
  // Answers with the table's spelling, not the caller's, so applyChanges can compare with ==:
  // "ONGAMESTART" comes back as "onGameStart".
  for (auto k : kKeys) {
    if (k == name) return k;
  }
  for (auto k : kKeys) {
    if (text::equalsIgnoringAsciiCase(k, name)) return k;
  }
  return {};
}

Result<int64_t> readLimit(const json::Value& v, std::string_view key) {
  const std::string what = "setting " + quote(key);
  if (!v.isNumber())
    return failKind(kInvalidArgument,
                    what + " must be a whole number of KiB/s, not " + json::Value::kindName(v.kind()));
  auto n = json::parseInt64(v.text());
  if (!n) return failKind(kInvalidArgument, what + " must be a whole number of KiB/s, not " + v.text());
  // The top value, 10485760, is itself accepted; times 1024 it is 10737418240, too much for 32
  // bits but not for int64_t.
  if (*n < 0 || *n > kMaxLimitKBps) {
    return failKind(kInvalidArgument,
                    what + " must be between 0 (no limit) and " + std::to_string(kMaxLimitKBps) + ", not " + v.text());
  }
  return *n;
}

}  // namespace

std::string_view onGameStartName(OnGameStart a) {
  switch (a) {
    case OnGameStart::stay: return "stay";
    case OnGameStart::minimize: return "minimize";
    case OnGameStart::close: return "close";
  }
  return "stay";
}

void Settings::toJson(json::Writer& w) const {
  w.beginObject()
      .member("downloadLimitKBps", downloadLimitKBps)
      .member("downloadLimitWhilePlayingKBps", downloadLimitWhilePlayingKBps)
      .member("onGameStart", onGameStartName(onGameStart))
      .member("notifications", notifications)
      .endObject();
}

int64_t Settings::limitBytesPerSec(bool playing) const {
  // The playing limit counts only when above 0: with 500 and 200 a running game gives 200 * 1024 =
  // 204800, with 500 and 0 it gives 512000.
  int64_t kib = playing && downloadLimitWhilePlayingKBps > 0 ? downloadLimitWhilePlayingKBps : downloadLimitKBps;
  return kib * 1024;
}

Result<Settings> applyChanges(const Settings& base, const json::Value& changes) {
  if (!changes.isObject()) return failKind(kInvalidArgument, "settings must be an object");
  // The changes go into a copy, so a bad third member drops the two good ones before it as well.
  Settings s = base;
  // Members in document order: of two that name one key, the later wins.
  for (const auto& [name, v] : changes.members()) {
    std::string_view key = knownKey(name);
    if (key.empty()) return failKind(kInvalidArgument, "unknown setting " + quote(name));
    if (key == "downloadLimitKBps") {
      s.downloadLimitKBps = TRY(readLimit(v, key));
    } else if (key == "downloadLimitWhilePlayingKBps") {
      s.downloadLimitWhilePlayingKBps = TRY(readLimit(v, key));
    } else if (key == "onGameStart") {
      const std::string bad = R"(setting "onGameStart" must be "stay", "minimize" or "close")";
      if (!v.isString()) return failKind(kInvalidArgument, bad);
      if (v.text() == "stay") {
        s.onGameStart = OnGameStart::stay;
      } else if (v.text() == "minimize") {
        s.onGameStart = OnGameStart::minimize;
      } else if (v.text() == "close") {
        s.onGameStart = OnGameStart::close;
      } else {
        return failKind(kInvalidArgument, bad + ", not " + quote(v.text()));
      }
    } else if (key == "notifications") {
      if (!v.isBool()) return failKind(kInvalidArgument, "setting \"notifications\" must be true or false");
      s.notifications = v.asBool();
    }
  }
  return s;
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  auto text = platform::readFile(path_);
  if (!text) {
    if (!text.error().notExist()) loadProblem_ = "read " + path_ + ": " + text.error().message();
    return;
  }
  auto doc = json::parse(*text);
  if (!doc) {
    loadProblem_ = "parse " + path_ + ": " + doc.error().message();
    return;
  }
  // Keys the file lacks keep their defaults, but one bad member discards the rest: a limit of 500
  // beside "notifications": 1 loads as no limit.
  auto s = applyChanges(Settings{}, *doc);
  if (!s) {
    loadProblem_ = path_ + ": " + s.error().message();
    return;
  }
  current_ = *s;
}

Settings SettingsStore::get() const {
  std::lock_guard g(mutex_);
  return current_;
}

Result<Settings> SettingsStore::set(const json::Value& changes) {
  // Held through the write, so of two concurrent sets the second builds on the first's result; get
  // waits meanwhile.
  std::lock_guard g(mutex_);
  Settings next = TRY(applyChanges(current_, changes));
  if (path_.empty()) return fail("save settings: the launcher has no config folder ($HOME is not set)");
  if (auto made = platform::mkdirAll(std::filesystem::path(path_).parent_path().string(), 0700); !made)
    return failWrap("save settings", std::move(made).error());
  json::Writer w(true);
  // Writes every setting, not just the changed ones: after a failed load the old file gives way to
  // the defaults plus this change.
  next.toJson(w);
  if (auto saved = platform::writeFile(path_, w.str() + "\n", 0600, platform::Durability::synced); !saved)
    return failWrap("save settings", std::move(saved).error());
  current_ = next;
  loadProblem_.clear();
  return next;
}

}  // namespace taldrove::app
