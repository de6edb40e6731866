#pragma once
// The support log: what a player attaches when asking the realm's support
// for help. One file, launcher.log, in the state folder, turned over into
// launcher.1.log, launcher.2.log... when it reaches its size, so the whole
// stays bounded. A line per event, UTC time first.
//
// Secrets never reach it: texts registered with addSecret (the web shell's
// token, a password being sent), e-mail addresses and the values of
// "token=" / "password=" parameters are replaced before a line is written.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/platform/append_file.h"

namespace taldrove::log {

struct LogOptions {
  int64_t maxBytes = int64_t{1} << 20;  // per file
  int keep = 3;                         // files in all, the current one included
};

class SupportLog {
 public:
  // Creates `dir` when missing and opens its launcher.log.
  static Result<std::shared_ptr<SupportLog>> open(const std::string& dir, LogOptions options = {});

  // Writes one line. Line breaks in `text` become spaces, so a text can
  // never forge a line of its own. Failures to write are dropped: the log
  // must never stop the work it describes.
  void write(std::string_view text);

  // A text that must never appear in the log (empty or very short texts are
  // ignored: they would blank out ordinary words).
  void addSecret(std::string secret);
  void removeSecret(const std::string& secret);

  // `text` as write() would put it, without the time.
  std::string redact(std::string_view text) const;

  // The newest `n` lines, oldest first, across the turned-over files.
  std::vector<std::string> lastLines(size_t n) const;

  const std::string& folder() const { return dir_; }
  std::string currentPath() const;

 private:
  SupportLog(std::string dir, LogOptions options) : dir_(std::move(dir)), options_(options) {}
  std::string pathOf(int generation) const;
  Result<void> reopen();
  void rotate();

  std::string dir_;
  LogOptions options_;
  mutable std::mutex mutex_;
  platform::AppendFile file_;
  std::vector<std::string> secrets_;
};

}  // namespace taldrove::log
