/*
 * Logs the start and end of the operations the page calls and tells the shell when long download
 * work has ended. A CallRecord makes itself the current record of its thread when built, so code
 * deeper in the call can hand over its transfer progress through attachRun without holding the
 * record. The caller must pass the outcome to finished() before the record is destroyed, since the
 * destructor only undoes the registration and logs nothing. The name tables decide which calls
 * stay quiet, which arguments are secret and which work earns a notification.
 */
#include "app/activity.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "app/app.h"
#include "core/error/kind.h"
#include "core/json/write.h"

namespace taldrove::app {

namespace {

// Calls the page makes often and that change nothing: logged only when they fail.
constexpr std::array<std::string_view, 12> kQuiet = {
    "GetBranding",          "GetServers",  "GetProfile",     "GetServerStatus", "PingServer",        "FetchNews",
    "CheckInstalledAddons", "GetSettings", "GetDiagnostics", "GetRealmState",   "CheckAddonUpdates", "ValidateInstall"};

// Calls whose every text argument is a secret (a password, an e-mail address).
constexpr std::array<std::string_view, 1> kSecretArgs = {"RegisterAccount"};

// The long work that downloads, and what the player calls it.
struct WorkKind {
  std::string_view op;
  std::string_view noun;
};
constexpr std::array<WorkKind, 4> kWork = {{
    {"SyncServer", "Sync"},
    {"VerifyServer", "Verification"},
    {"DownloadAndExtractClient", "Game client download"},
    {"DownloadAndExtractAddon", "Add-on install"},
}};

// Null marks an ordinary call, which gets neither a transfer summary nor a notification.
const WorkKind* workOf(std::string_view op) {
  for (const auto& w : kWork) {
    if (w.op == op) return &w;
  }
  return nullptr;
}

bool contains(auto const& list, std::string_view op) {
  return std::ranges::any_of(list, [&](const auto& n) { return n == op; });
}

std::string seconds(double s) {
  std::array<char, 32> buf{};
  std::snprintf(buf.data(), buf.size(), "%.1f s", s);
  return buf.data();
}

struct WorkFinished {
  std::string operation, serverId, title, body;
  bool ok = false;
  int64_t seconds = 0;
  void toJson(json::Writer& w) const {
    w.beginObject()
        .member("operation", operation)
        .member("serverId", serverId)
        .member("ok", ok)
        .member("seconds", seconds)
        .member("title", title)
        .member("body", body)
        .endObject();
  }
};

// The record of the call running on this thread.
thread_local CallRecord* tCurrent = nullptr;

// Continues the end line, hence the leading semicolon: two resumed files with 4096 bytes kept and
// no delta give "; resumed 2 files (4096 bytes kept), delta for no file".
std::string tallyText(const downloader::RunProgress::Tally& t) {
  std::string out = "; resumed ";
  out += t.resumedFiles == 0 ? "no file"
                             : std::to_string(t.resumedFiles) + (t.resumedFiles == 1 ? " file (" : " files (") +
                                   std::to_string(t.resumedBytes) + " bytes kept)";
  out += ", delta ";
  out += t.deltaFiles == 0 ? "for no file"
                           : "for " + std::to_string(t.deltaFiles) + (t.deltaFiles == 1 ? " file (" : " files (") +
                                 std::to_string(t.reusedBytes) + " bytes reused)";
  return out;
}

}  // namespace

// Has to run on the thread that built the record, because on another thread tCurrent is null or a
// different call's record. A second run replaces the first, so the end line tallies the last one
// attached.
void CallRecord::attachRun(std::shared_ptr<const downloader::RunProgress> run) {
  if (tCurrent) tCurrent->run_ = std::move(run);
}

CallRecord::CallRecord(App& app, std::string_view op, std::string realm, const json::Value& args)
    : app_(app), op_(op), realm_(std::move(realm)), bytesAtStart_(app.speedLimit()->totalBytes()) {
  // Secrets are registered before the start line and before the operation runs, so they are known
  // to the support log by the time anything about this call is written.
  if (contains(kSecretArgs, op) && app_.supportLog()) {
    for (const auto& a : args.items()) {
      if (!a.isString()) continue;
      secrets_.push_back(a.text());
      app_.supportLog()->addSecret(a.text());
    }
  }
  outer_ = std::exchange(tCurrent, this);
  if (!contains(kQuiet, op_)) app_.logLine("start " + op_ + (realm_.empty() ? "" : " realm=" + realm_));
}

// Puts the enclosing record back, which needs nested records to be destroyed in reverse order on
// the thread that built them.
CallRecord::~CallRecord() {
  tCurrent = outer_;
  if (!app_.supportLog()) return;
  for (const auto& s : secrets_) app_.supportLog()->removeSecret(s);
}

void CallRecord::finished(const Result<std::string>& result) {
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const WorkKind* work = workOf(op_);
  // A quiet call that fails therefore has an end line with no start line before it.
  if (!contains(kQuiet, op_) || !result) {
    std::string line = "end " + op_ + (realm_.empty() ? "" : " realm=" + realm_) + " took " + seconds(took);
    if (result) {
      line += " ok";
    } else {
      line += " failed [" + std::string(kindName(kindOf(result.error()))) + "]: " + result.error().message();
    }
    if (work) {
      // Every download counts against the one limiter, so with two
      // transfers at once each summary includes the other's bytes.
      int64_t bytes = app_.speedLimit()->totalBytes() - bytesAtStart_;
      // For example, 10485760 bytes in 4 s are 10240 KiB, logged as 2560.0 KiB/s; a zero duration
      // gives 0 instead of a division by zero.
      double kibPerSec = took > 0 ? static_cast<double>(bytes) / 1024.0 / took : 0;
      std::array<char, 96> buf{};
      std::snprintf(buf.data(), buf.size(), "; received %lld bytes, %.1f KiB/s, limit %lld KiB/s",
                    static_cast<long long>(bytes), kibPerSec, static_cast<long long>(app_.speedLimit()->rate() / 1024));
      line += buf.data();
      if (run_) line += tallyText(run_->tally());
    }
    app_.logLine(line);
  }

  if (!work || took < std::chrono::duration<double>(app_.notifyAfter()).count()) return;
  if (!app_.settings() || !app_.settings()->get().notifications) return;
  WorkFinished n;
  n.operation = op_;
  n.serverId = realm_;
  n.ok = result.has_value();
  // Drops the fraction, so 59.9 s is reported as 59.
  n.seconds = static_cast<int64_t>(took);
  n.title = std::string(work->noun) + (n.ok ? " finished" : " failed");
  if (!realm_.empty()) {
    if (auto s = app_.findServer(realm_)) n.body = (*s)->name;
  }
  // A failure reads "name: message", or the message alone when no realm name was found.
  if (!n.ok) n.body += (n.body.empty() ? "" : ": ") + result.error().message();
  app_.shell().workFinished(n.title, n.body, json::encode(n));
}

}  // namespace taldrove::app
