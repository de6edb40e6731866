#pragma once
// App is the backend facade: start-up fills it once, then every bound
// operation of the page runs against it. Its fields are written only by
// start-up; operations wait for start-up before they touch them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/game_sessions.h"
#include "app/manifest_cache.h"
#include "app/realm_state.h"
#include "app/running_transfers.h"
#include "app/settings.h"
#include "app/shell_context.h"
#include "core/config/config.h"
#include "core/context/context.h"
#include "core/context/path_locks.h"
#include "core/downloader/downloader.h"
#include "core/error/error.h"
#include "core/json/write.h"
#include "core/log/support_log.h"
#include "core/manifest/state_store.h"
#include "core/net/rate_limiter.h"
#include "core/profile/profile.h"

namespace taldrove::app {

struct BrandingDTO {
  std::string launcherName;
  std::string windowTitle;
  std::string primaryColor;
  void toJson(json::Writer& w) const;
};

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Stops a running update check and waits for it.
  ~App();

  // Start-up, called once by the shell on a task of its own. A failure here is
  // fatal: every later call reports it.
  Result<void> startup(std::shared_ptr<ShellContext> shell);

  // Blocks until start-up has run; its outcome.
  Result<void> waitReady() const;

  // Bound operations whose bodies live here.
  BrandingDTO getBranding() const;
  const std::vector<config::Server>& getServers() const;
  Result<const config::Server*> findServer(std::string_view id) const;

  // For operations: the parsed configuration and the shell's services.
  const config::Config& config() const { return cfg_; }
  ShellContext& shell() const { return *shell_; }
  // A fresh context for one operation: cancellation of its own, the shell's events.
  Context context() const { return base_.withCancel(); }
  const std::string& profilesRoot() const { return profilesRoot_; }
  // The one downloader, built by start-up.
  downloader::Downloader& downloader() const { return *dl_; }
  // The profile registry, opened by start-up.
  profile::Manager& profiles() const { return *pm_; }
  // Installs that replace a folder (add-ons, the game client) take their
  // folder here first, so two of them never build into each other.
  PathLocks& installLocks() const { return installLocks_; }
  // Judges dropped items; answers with one "drop:install" or "drop:error" event.
  void handleDroppedPaths(const std::vector<std::string>& paths) const;
  // Empty when the state folder could not be derived.
  const std::string& stateRoot() const { return stateRoot_; }
  // The manifest state store; nullptr when start-up could not open it.
  manifest::StateStore* stateStore() const { return ms_.get(); }
  // The latest manifest of each realm read during this run.
  ManifestCache& manifests() const { return manifests_; }
  // The syncs, client download and add-on installs the player can stop.
  RunningTransfers& transfers() const { return transfers_; }
  // The state of each configured realm's files; built by start-up.
  RealmStates& realms() const { return *realms_; }
  // The latest state of every configured realm, for a page that connects:
  // the shells send each as a "realm:state" event. Empty until start-up has
  // succeeded (the states are sent as they arise from then on).
  std::vector<RealmStateDTO> realmStates() const;
  // Blocks until the start-up update check has ended (for tests and tools).
  void waitUpdateCheck();

  // The player's settings; null only before start-up.
  SettingsStore* settings() const { return settings_.get(); }
  // Applies changed settings: the speed limit now, and "settings:changed".
  void settingsChanged(const Settings& s);
  // The speed limit every download counts against.
  const std::shared_ptr<net::RateLimiter>& speedLimit() const { return limiter_; }
  // A game the launcher started runs as process `pid`: the limit for
  // playing applies until it ends, and the window does as the player set.
  void gameStarted(long pid);
  bool playing() const { return games_.playing(); }
  // Work (a sync, a verify, a download, an install) that ran at least this
  // long tells the player it ended, when they asked for notifications. Ten
  // seconds; a test that cannot wait that long sets a shorter time.
  std::chrono::milliseconds notifyAfter() const { return std::chrono::milliseconds(notifyAfterMs_.load()); }
  void setNotifyAfter(std::chrono::milliseconds after) { notifyAfterMs_ = after.count(); }
  // The support log; nullptr when the state folder cannot hold one.
  log::SupportLog* supportLog() const { return log_.get(); }
  // A text the support log must never contain (the web shell's token).
  // Callable before start-up opens the log.
  void keepOutOfLog(std::string secret);
  // Writes a line to the support log when there is one.
  void logLine(std::string_view text) const;
  // The facts about this run that open the log and a diagnostics report.
  std::vector<std::string> facts() const;

 private:
  Result<void> runStartup();
  void startSettings();

  std::shared_ptr<ShellContext> shell_;
  Context base_;
  // The owned services keep their short names (cfg, dl, pm, ms): they are the
  // facade's vocabulary. Code outside reaches them through the accessors above.
  config::Config cfg_;                          // the parsed embedded configuration
  std::unique_ptr<downloader::Downloader> dl_;  // the one downloader
  std::string profilesRoot_;
  std::unique_ptr<profile::Manager> pm_;        // the profile registry
  std::string stateRoot_;
  std::shared_ptr<manifest::StateStore> ms_;    // the manifest state store; null when it could not be opened
  std::unique_ptr<RealmStates> realms_;
  mutable RunningTransfers transfers_;
  mutable ManifestCache manifests_;
  std::shared_ptr<net::RateLimiter> limiter_ = std::make_shared<net::RateLimiter>();
  std::unique_ptr<SettingsStore> settings_;
  std::shared_ptr<log::SupportLog> log_;
  std::string configRoot_;
  std::atomic<int64_t> notifyAfterMs_{10'000};
  std::mutex secretsMutex_;
  std::vector<std::string> secrets_;
  std::mutex limitMutex_;
  void applySpeedLimit();
  // Last of the services: its watchers end first, and they call into the above.
  GameSessions games_{[this](bool) { applySpeedLimit(); }};
  mutable PathLocks installLocks_;
  void startUpdateCheck();
  Context updateCtx_;
  std::thread updateCheck_;

  mutable std::mutex readyMutex_;
  mutable std::condition_variable readyCv_;
  std::optional<Result<void>> ready_;
};

}  // namespace taldrove::app
