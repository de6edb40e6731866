#pragma once
// What the operation table notes about each call: a line in the support log
// when it starts and when it ends (realm, duration, result, error), a
// transfer summary for the calls that download, and the player's
// notification when long work ends.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/json/value.h"

namespace taldrove::app {

class App;

// Work that ran at least this long tells the player it ended.
inline constexpr std::chrono::seconds kNotifyAfter{10};

class CallRecord {
 public:
  // `realm` is the call's realm id ("" for none); `args` its arguments.
  CallRecord(App& app, std::string_view op, std::string realm, const json::Value& args);
  ~CallRecord();
  CallRecord(const CallRecord&) = delete;
  CallRecord& operator=(const CallRecord&) = delete;

  void finished(const Result<std::string>& result);

 private:
  App& app_;
  std::string op_;
  std::string realm_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int64_t bytesAtStart_ = 0;
  // Arguments that must not reach the log while this call runs.
  std::vector<std::string> secrets_;
};

}  // namespace taldrove::app
