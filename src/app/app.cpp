#include "app/app.h"

#include "app/build_settings.h"
#include "core/error/kind.h"
#include "core/platform/paths.h"

namespace taldrove::app {

void BrandingDTO::toJson(json::Writer& w) const {
  w.beginObject()
      .member("launcherName", launcherName)
      .member("windowTitle", windowTitle)
      .member("primaryColor", primaryColor)
      .endObject();
}

Result<void> App::startup(std::shared_ptr<ShellContext> shell) {
  {
    std::lock_guard lock(readyMutex_);
    if (ready_) return fail("start-up already ran");
  }
  shell_ = std::move(shell);
  auto r = runStartup();
  {
    std::lock_guard lock(readyMutex_);
    ready_ = r;
  }
  readyCv_.notify_all();
  return r;
}

Result<void> App::runStartup() {
  // 1. The shell context: events, dialogs and drops go through it.
  base_ = Context().withEvents(shell_->events());

  // 2. Configuration.
  cfg_ = TRY(config::load());

  // 3. The downloader, with an HTTP client of its own that has no overall
  // time limit, under the player's speed limit.
  dl_ = TRY(downloader::Downloader::create(limiter_));

  // 4. Profiles root (fatal when it cannot be derived).
  std::string data = TRY(platform::userDataDir());
  profilesRoot_ = platform::profilesDir(data, cfg_.paths.profilesSubdir);
  pm_ = TRY(profile::Manager::open(profilesRoot_));

  // 5. State folder (tolerated when it fails).
  stateRoot_ = platform::stateDir(data, cfg_.paths.profilesSubdir);
  if (auto store = manifest::StateStore::open(stateRoot_)) ms_ = std::move(*store);
  // The support log and the player's settings: the launcher works without
  // either, so neither stops start-up.
  if (auto opened = log::SupportLog::open(stateRoot_)) {
    std::lock_guard g(secretsMutex_);
    for (const auto& secret : secrets_) (*opened)->addSecret(secret);
    log_ = std::move(*opened);
  }
  startSettings();
  // 6. The state of each realm's files, from what earlier runs recorded.
  std::vector<std::string> ids;
  ids.reserve(cfg_.servers.size());
  for (const auto& s : cfg_.servers) ids.push_back(s.id);
  realms_ = std::make_unique<RealmStates>(stateRoot_, *pm_, base_, std::move(ids));
  // 7. Dropped files and folders: the drop position is of no use here.
  shell_->onFileDrop([this](const std::vector<std::string>& paths) { handleDroppedPaths(paths); });
  // 8. The update check runs on a task of its own; start-up does not wait for it.
  startUpdateCheck();
  return {};
}

void App::startSettings() {
  auto configHome = platform::userConfigDir();
  if (configHome) configRoot_ = platform::configDir(*configHome, cfg_.paths.profilesSubdir);
  settings_ = std::make_unique<SettingsStore>(configRoot_.empty() ? std::string()
                                                                  : platform::join({configRoot_, "settings.json"}));
  applySpeedLimit();
  for (const auto& fact : facts()) logLine("start-up: " + fact);
  if (!configHome) logLine("start-up: no config folder: " + configHome.error().message());
  if (!settings_->loadProblem().empty()) logLine("start-up: settings ignored: " + settings_->loadProblem());
}

std::vector<std::string> App::facts() const {
  const auto& b = buildSettings();
  std::vector<std::string> out = {
      std::string("version: ") + std::string(b.version) + " (" + std::string(b.buildType) + ")",
      "realm website: " + std::string(b.realmWebsiteBase),
      "profiles folder: " + profilesRoot_,
      "state folder: " + stateRoot_,
      "config folder: " + (configRoot_.empty() ? std::string("(none)") : configRoot_),
  };
  if (settings_) out.push_back("settings: " + json::encode(settings_->get()));
  if (shell_) {
    for (auto& f : shell_->facts()) out.push_back(std::move(f));
  }
  return out;
}

void App::keepOutOfLog(std::string secret) {
  std::lock_guard g(secretsMutex_);
  if (log_) log_->addSecret(secret);
  secrets_.push_back(std::move(secret));
}

void App::logLine(std::string_view text) const {
  if (log_) log_->write(text);
}

void App::applySpeedLimit() {
  std::lock_guard g(limitMutex_);
  if (!settings_) return;
  limiter_->setRate(settings_->get().limitBytesPerSec(games_.playing()));
}

void App::settingsChanged(const Settings& s) {
  applySpeedLimit();
  logLine("settings changed: " + json::encode(s));
  base_.emit("settings:changed", s);
}

void App::gameStarted(long pid) {
  games_.started(pid);
  logLine("game started: process " + std::to_string(pid) + (games_.playing() ? "" : " (already ended)"));
  if (!settings_) return;
  auto action = settings_->get().onGameStart;
  if (action != OnGameStart::stay) shell_->gameStarted(onGameStartName(action));
}

Result<void> App::waitReady() const {
  std::unique_lock lock(readyMutex_);
  while (!ready_) readyCv_.wait(lock);
  return *ready_;
}

std::vector<RealmStateDTO> App::realmStates() const {
  {
    std::lock_guard lock(readyMutex_);
    if (!ready_ || !*ready_) return {};
  }
  return realms_->all();
}

BrandingDTO App::getBranding() const {
  return {cfg_.branding.launcherName, cfg_.branding.windowTitle, cfg_.branding.primaryColor};
}

const std::vector<config::Server>& App::getServers() const { return cfg_.servers; }

Result<const config::Server*> App::findServer(std::string_view id) const {
  for (const auto& s : cfg_.servers) {
    if (s.id == id) return &s;
  }
  return failKind(kInvalidArgument, "unknown server " + quote(id));
}

}  // namespace taldrove::app
