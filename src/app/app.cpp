#include "app/app.h"

#include "core/error/kind.h"
#include "core/platform/paths.h"

namespace taldrove::app {

void BrandingDTO::toJson(json::Writer& w) const {
  w.beginObject()
      .member("launcherName", LauncherName)
      .member("windowTitle", WindowTitle)
      .member("primaryColor", PrimaryColor)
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
  cfg_ = TRY(config::Load());

  // 3. The downloader, with an HTTP client of its own that has no overall time limit.
  dl_ = TRY(downloader::Downloader::create());

  // 4. Profiles root (fatal when it cannot be derived).
  std::string data = TRY(platform::userDataDir());
  profilesRoot_ = platform::profilesDir(data, cfg_.paths.ProfilesSubdir);
  pm_ = TRY(profile::NewManager(profilesRoot_));

  // 5. State folder (tolerated when it fails).
  stateRoot_ = platform::stateDir(data, cfg_.paths.ProfilesSubdir);
  if (auto store = manifest::OpenStateStore(stateRoot_)) ms_ = std::move(*store);
  // 6. The state of each realm's files, from what earlier runs recorded.
  std::vector<std::string> ids;
  for (const auto& s : cfg_.servers) ids.push_back(s.ID);
  realms_ = std::make_unique<RealmStates>(stateRoot_, *pm_, base_, std::move(ids));
  // 7. Dropped files and folders: the drop position is of no use here.
  shell_->onFileDrop([this](const std::vector<std::string>& paths) { HandleDroppedPaths(paths); });
  // 8. The update check runs on a task of its own; start-up does not wait for it.
  startUpdateCheck();
  return {};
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

BrandingDTO App::GetBranding() const {
  return {cfg_.branding.LauncherName, cfg_.branding.WindowTitle, cfg_.branding.PrimaryColor};
}

const std::vector<config::Server>& App::GetServers() const { return cfg_.servers; }

Result<const config::Server*> App::findServer(std::string_view id) const {
  for (const auto& s : cfg_.servers) {
    if (s.ID == id) return &s;
  }
  return failKind(kInvalidArgument, "unknown server " + quote(id));
}

}  // namespace taldrove::app
