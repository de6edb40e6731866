// Bound operations for packages: the full client download with its folder
// dialog, and the add-ons of a realm's profile.

#include "app/activity.h"
#include "app/build_settings.h"
#include "app/operations.h"
#include "core/downloader/progress.h"
#include "core/events/payloads.h"
#include "core/net/http_client.h"
#include "core/packages/addons.h"
#include "core/packages/client_download.h"

namespace taldrove::app {

namespace {

// Downloads here are long and have no overall time limit; a client of their
// own keeps them off the connections other operations use.
// They count against the player's speed limit, with the syncs.
Result<std::shared_ptr<net::Client>> downloadClient(const App& app) {
  net::ClientOptions options;
  options.limiter = app.speedLimit();
  // Each call builds a new client, which the calling operation holds in a local until its download
  // has returned.
  return net::Client::create(std::move(options));
}

// Turns a missing profile into an error, so the add-on operations, which call this first, stop
// before they make a client or touch a folder. The root is returned as a copy.
Result<std::string> profileRoot(App& app, std::string_view serverId) {
  auto p = app.profiles().get(serverId);
  if (!p) return fail("profile not created");
  return p->root;
}

}  // namespace

void addPackageOperations(OperationTable& t) {
  t.add("BrowseForFolder", {}, [](App& app, const Args&) -> Result<std::string> {
    // The choice goes back as it came: unlike BrowseForInstall, an empty one is not turned into
    // null and no install is looked for, since the folder is a destination.
    auto folder = TRY(app.shell().chooseFolder("Select destination folder for game installation"));
    return json::encode(folder);
  });

  t.add("DownloadAndExtractClient", {Arg::text}, [](App& app, const Args& a) -> Result<std::string> {
    // Refused before a client is made: the system would cut the name at the NUL and the files
    // would land in another folder than the one named.
    if (a.text(0).find('\0') != std::string::npos) {
      return fail("installation folder " + quote(a.text(0)) + " contains a NUL byte");
    }
    auto http = TRY(downloadClient(app));
    // Address and digest both come from the build settings; the page chooses only the folder.
    packages::ClientSource source{packages::clientArchiveUrl(buildSettings().realmWebsiteBase),
                                  std::string(buildSettings().clientSha256)};
    // "client" is the key CancelClientDownload passes, so the two must stay the same. The lambda
    // borrows http, source and the arguments by reference, which works because the call hands back
    // the finished result while they are still in scope.
    auto dir = TRY(runCancellable<std::string>(
        app.transfers(), "client", "client download", app.context(), [&](const Context& ctx) {
          // Shared because both the call record and the context given to the download use the same
          // run. Its events carry the target folder, which tells the page what they belong to.
          auto run = std::make_shared<downloader::RunProgress>(ctx, events::kClientProgress,
                                                               downloader::RunProgress::Ids{{"targetDir", a.text(0)}});
          CallRecord::attachRun(run);
          return packages::downloadAndExtractClient(ctx.withProgress(run), *http, app.installLocks(), source,
                                                    a.text(0));
        }));
    return json::encode(dir);
  });
  t.add("CancelClientDownload", {}, [](App& app, const Args&) -> Result<std::string> {
    // The result is null whatever was running; a download that stops reports its end through its
    // own call.
    app.transfers().cancel("client");
    return nullResult();
  });

  // Arguments are the realm's id, a text passed on unchanged to the download, and the add-on's
  // name. The name also forms the cancel key and the label on progress events.
  t.add("DownloadAndExtractAddon", {Arg::serverId, Arg::text, Arg::text},
        [](App& app, const Args& a) -> Result<std::string> {
          auto root = TRY(profileRoot(app, a.text(0)));
          // Comes after the profile look-up, so a realm without a profile costs no client.
          auto http = TRY(downloadClient(app));
          // Keyed by the add-on's name: the page knows its catalogue entries by it.
          TRY(runCancellable<void>(app.transfers(), "addon:" + a.text(2), "add-on install", app.context(),
                                   [&](const Context& ctx) {
                                     // The events name the realm as well as the add-on, because
                                     // the name alone does not say whose profile is being changed.
                                     auto run = std::make_shared<downloader::RunProgress>(
                                         ctx, events::kAddonTransfer,
                                         downloader::RunProgress::Ids{{"serverId", a.text(0)}, {"addon", a.text(2)}});
                                     CallRecord::attachRun(run);
                                     return packages::downloadAndExtractAddon(
                                         ctx.withProgress(run), *http, app.installLocks(), root, a.text(1), a.text(2));
                                   }));
          return nullResult();
        });
  t.add("CancelAddon", {Arg::text}, [](App& app, const Args& a) -> Result<std::string> {
    // The name is argument 0 here but argument 2 in the install; both must build the same "addon:"
    // key or the cancel finds nothing.
    app.transfers().cancel("addon:" + a.text(0));
    return nullResult();
  });

  t.add("CheckInstalledAddons", {Arg::serverId}, [](App& app, const Args& a) -> Result<std::string> {
    auto root = TRY(profileRoot(app, a.text(0)));
    auto names = TRY(packages::checkInstalledAddons(root));
    return json::encode(names);
  });

  t.add("ToggleAddon", {Arg::serverId, Arg::textList, Arg::boolean},
        [](App& app, const Args& a) -> Result<std::string> {
          auto root = TRY(profileRoot(app, a.text(0)));
          // One flag applies to the whole list, so switching some add-ons on and others off takes
          // two calls.
          TRY(packages::toggleAddon(root, a.textList(1), a.boolean(2)));
          return nullResult();
        });
}

}  // namespace taldrove::app
