#pragma once
// What the operation table notes about each call: a line in the support log
// when it starts and when it ends (realm, duration, result, error), a
// transfer summary for the calls that download, and the player's
// notification when long work ends.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/downloader/progress.h"
#include "core/error/error.h"
#include "core/json/value.h"

namespace taldrove::app {

class App;

class CallRecord {
 public:
  // `realm` is the call's realm id ("" for none); `args` its arguments.
  CallRecord(App& app, std::string_view op, std::string realm, const json::Value& args);
  ~CallRecord();
  CallRecord(const CallRecord&) = delete;
  CallRecord& operator=(const CallRecord&) = delete;

  void finished(const Result<std::string>& result);

  // The run whose transfers the summary of the call running on this thread
  // describes (resumed part files, deltas). An operation runs on the thread
  // that made its record, and makes its run deep inside its body, so the
  // record is found by thread rather than passed down. No call: ignored.
  static void attachRun(std::shared_ptr<const downloader::RunProgress> run);

 private:
  App& app_;
  std::string op_;
  std::string realm_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int64_t bytesAtStart_ = 0;
  // Arguments that must not reach the log while this call runs.
  std::vector<std::string> secrets_;
  std::shared_ptr<const downloader::RunProgress> run_;
  CallRecord* outer_ = nullptr;  // the record this one hides on its thread
};

}  // namespace taldrove::app
