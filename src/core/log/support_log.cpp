/*
 * Appends time-stamped, redacted lines to a log file and turns it over into numbered older files
 * when it would grow past its limit. write() has redact() clean the text, then holds the mutex
 * through the size check, the rotation and the append. The same mutex guards the list of secrets
 * and the reading back of lines. reopen() and rotate() take no lock themselves: write() calls them
 * with the mutex held, and open() calls reopen() before anyone else has the object.
 */
#include "core/log/support_log.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>

#include "core/platform/fs.h"
#include "core/platform/paths.h"
#include "core/text/ascii.h"

namespace taldrove::log {

namespace {

constexpr size_t kMinSecret = 4;

// Takes an unsigned char because std::isalnum is undefined for negative values, which bytes above
// 127 become where char is signed.
bool emailLocalChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("._%+-").find(static_cast<char>(c)) != std::string_view::npos;
}
bool emailDomainChar(unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; }

// Every "local@domain.tld" replaced by "[e-mail]".
std::string hideEmails(std::string s) {
  size_t at = 0;
  while ((at = s.find('@', at)) != std::string::npos) {
    size_t begin = at;
    while (begin > 0 && emailLocalChar(static_cast<unsigned char>(s[begin - 1]))) --begin;
    size_t end = at + 1;
    while (end < s.size() && emailDomainChar(static_cast<unsigned char>(s[end]))) ++end;
    std::string_view domain(s.data() + at + 1, end - at - 1);
    if (begin < at && domain.find('.') != std::string_view::npos) {
      s.replace(begin, end - begin, "[e-mail]");
      // 8 is the length of "[e-mail]", so the search goes on right behind the replacement.
      at = begin + 8;
    } else {
      ++at;
    }
  }
  return s;
}

// The values of parameters that carry secrets, in addresses and form bodies.
std::string hideParameters(std::string s) {
  constexpr std::array<std::string_view, 4> kNames = {"token=", "password=", "pass=", "email="};
  for (auto name : kNames) {
    for (size_t i = 0; i + name.size() <= s.size(); ++i) {
      if (!text::equalsIgnoringAsciiCase(std::string_view(s).substr(i, name.size()), name)) continue;
      // Only a whole parameter name: "?token=", "&token=" or at a word's start.
      if (i > 0 && (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_')) continue;
      size_t v = i + name.size();
      // The value ends at the next separator or at the end of the text: "token=ab&x=1" becomes
      // "token=[redacted]&x=1".
      size_t end = s.find_first_of("&# \t\"'", v);
      if (end == std::string::npos) end = s.size();
      s.replace(v, end - v, "[redacted]");
      i = v;
    }
  }
  return s;
}

std::string utcNow() {
  auto now = std::chrono::system_clock::now();
  // Splits the time into a calendar date and the rest since midnight; the rest is cut to
  // milliseconds, not rounded.
  auto days = std::chrono::floor<std::chrono::days>(now);
  std::chrono::year_month_day ymd(days);
  std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::milliseconds>(now - days));
  std::array<char, 40> buf{};
  std::snprintf(buf.data(), buf.size(), "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()), static_cast<long>(hms.subseconds().count()));
  return buf.data();
}

}  // namespace

Result<std::shared_ptr<SupportLog>> SupportLog::open(const std::string& dir, LogOptions options) {
  // With less than one file, lastLines() would read nothing and rotate() would leave launcher.log
  // in place.
  if (options.keep < 1) options.keep = 1;
  if (auto made = platform::mkdirAll(dir, 0700); !made) return failWrap("support log", std::move(made).error());
  std::shared_ptr<SupportLog> log(new SupportLog(dir, options));
  TRY(log->reopen());
  return log;
}

std::string SupportLog::pathOf(int generation) const {
  if (generation == 0) return platform::join({dir_, "launcher.log"});
  return platform::join({dir_, "launcher." + std::to_string(generation) + ".log"});
}

std::string SupportLog::currentPath() const { return pathOf(0); }

Result<void> SupportLog::reopen() {
  auto f = platform::AppendFile::open(pathOf(0));
  if (!f) return failWrap("support log", std::move(f).error());
  file_ = std::move(*f);
  return {};
}

// Works from the oldest file to the newest, so each rename finds its target name free. With keep
// at 3, launcher.2.log is removed, launcher.1.log becomes launcher.2.log, launcher.log becomes
// launcher.1.log, and reopen() starts a new launcher.log.
void SupportLog::rotate() {
  (void)platform::remove(pathOf(options_.keep - 1));
  for (int g = options_.keep - 1; g > 0; --g) (void)platform::rename(pathOf(g - 1), pathOf(g));
  if (options_.keep == 1) (void)platform::remove(pathOf(0));
  (void)reopen();
}

void SupportLog::addSecret(std::string secret) {
  if (secret.size() < kMinSecret) return;
  std::lock_guard g(mutex_);
  secrets_.push_back(std::move(secret));
}

void SupportLog::removeSecret(const std::string& secret) {
  std::lock_guard g(mutex_);
  // Takes out one entry only: a text registered twice stays hidden until it is removed twice.
  if (auto it = std::find(secrets_.begin(), secrets_.end(), secret); it != secrets_.end()) secrets_.erase(it);
}

std::string SupportLog::redact(std::string_view text) const {
  std::string s(text);
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  {
    std::lock_guard g(mutex_);
    for (const auto& secret : secrets_) {
      for (size_t at = 0; (at = s.find(secret, at)) != std::string::npos;) {
        s.replace(at, secret.size(), "[redacted]");
        // Steps over the 10 characters of "[redacted]". Without this, a secret that occurs in the
        // replacement itself, such as "redact", would be found again for ever.
        at += 10;
      }
    }
  }
  return hideParameters(hideEmails(std::move(s)));
}

void SupportLog::write(std::string_view text) {
  // Built before the lock is taken, because redact() locks the same mutex and std::mutex cannot be
  // locked twice by one thread.
  std::string line = utcNow() + " " + redact(text) + "\n";
  std::lock_guard g(mutex_);
  // While the file is not open, each write tries to open it again and drops its line if that
  // fails.
  if (!file_.isOpen() && !reopen()) return;
  auto size = file_.size();
  // Turns over before the line that would pass the limit: at 1048500 bytes, a line of 100 would
  // make 1048600, above the default 1048576. An empty file takes a line of whatever length, since
  // rotating would gain nothing.
  if (size && *size > 0 && *size + static_cast<int64_t>(line.size()) > options_.maxBytes) rotate();
  if (file_.isOpen()) (void)file_.append(line);
}

std::vector<std::string> SupportLog::lastLines(size_t n) const {
  std::deque<std::string> out;
  // Held over all the files, so a write() cannot rotate them between two reads and make lines
  // appear twice or go missing.
  std::lock_guard g(mutex_);
  // Newest file first; each file's lines are taken from its end.
  for (int gen = 0; gen < options_.keep && out.size() < n; ++gen) {
    auto text = platform::readFile(pathOf(gen));
    if (!text) continue;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text->size()) {
      size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      if (end > start) lines.emplace_back(text->substr(start, end - start));
      start = end + 1;
    }
    // Walking backwards and pushing to the front leaves the oldest line first. With n at 3, a
    // current file of D, E and an older one of A, B, C give C, D, E.
    for (auto it = lines.rbegin(); it != lines.rend() && out.size() < n; ++it) out.push_front(std::move(*it));
  }
  return {out.begin(), out.end()};
}

}  // namespace taldrove::log
