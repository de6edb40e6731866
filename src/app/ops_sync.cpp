// The realm sync: brings a realm's profile up to date with its signed patch
// manifest, then points the game at the realm's logon server.

#include <chrono>
#include <optional>
#include <string_view>

#include "app/operations.h"
#include "core/downloader/verified_sync.h"
#include "core/events/payloads.h"
#include "core/install/realmlist.h"
#include "core/manifest/fetch.h"

namespace taldrove::app {

namespace {

// A sync trusts the profile's index of verified files where their stat is
// unchanged; a verify reads every file. Both repair what differs, write the
// realm list and record the manifest state. No value when the server said the
// manifest is unchanged.
Result<std::optional<downloader::CheckCounts>> syncProfile(App& app, const std::string& id,
                                                           const downloader::CheckOptions& opts,
                                                           std::string_view verb) {
  const config::Server* server = TRY(app.findServer(id));
  auto prof = app.profiles().Get(id);
  if (!prof) return fail("create profile before syncing");

  manifest::StateStore* store = app.stateStore();
  std::string storedHash = store ? store->Get(id).ManifestHash : std::string();

  Context ctx = app.context();
  // No entity tag: every sync reads the whole manifest and checks every
  // selected file, whether or not the manifest changed since the last one.
  auto fetched = TRY(manifest::FetchWithETag(ctx, app.dl().HTTPClient(), server->ManifestURL,
                                             app.cfg().security.ManifestPubkeyHex, "", storedHash));
  if (!fetched.manifest) {
    ctx.emit(events::kStatusMessage, std::string("Already up to date"));
    return std::nullopt;
  }
  const manifest::Manifest& m = *fetched.manifest;

  ctx.emit(events::kStatusMessage,
           std::string(verb) + " " + server->Name + " \u2014 " + std::to_string(m.Files.size()) + " files");
  auto index = downloader::VerifiedIndex::open(app.stateRoot(), prof->Root);
  auto counts = TRY(downloader::syncWithIndex(app.dl(), ctx, prof->Root, m, opts, index));

  install::Install target;
  target.Root = prof->Root;
  target.Locale = prof->Locale;
  if (auto r = install::WriteRealmlist(target, m.Realmlist); !r)
    return failWrap("write realmlist", std::move(r).error());

  // Recorded only now that every file and the realm list are in place, so a
  // failed sync leaves the previous state for the update check.
  if (store) {
    manifest::ServerState st;
    st.ETag = fetched.ETag;
    st.ManifestHash = fetched.ContentHash;
    st.LastChecked = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    (void)store->Set(id, st);
  }
  return counts;
}

Result<void> SyncServer(App& app, const std::string& id, bool full) {
  downloader::CheckOptions opts;
  opts.mode = downloader::CheckMode::quick;
  opts.includeOptional = full;
  auto counts = TRY(syncProfile(app, id, opts, "Syncing"));
  if (counts) app.context().emit(events::kStatusMessage, std::string("Sync complete"));
  return {};
}

// Reads every file of the realm's manifest that the profile holds or needs,
// repairs what differs and answers with the summary line it also sends.
Result<std::string> VerifyServer(App& app, const std::string& id) {
  downloader::CheckOptions opts;
  opts.mode = downloader::CheckMode::full;
  opts.includePresentOptional = true;
  auto counts = TRY(syncProfile(app, id, opts, "Verifying"));
  std::string line = counts ? "Verified " + std::to_string(counts->checked) + " files, repaired " +
                                  std::to_string(counts->repaired)
                            : std::string("Already up to date");
  if (counts) app.context().emit(events::kStatusMessage, line);
  return line;
}

}  // namespace

void addSyncOperations(OperationTable& t) {
  t.add("SyncServer", {Arg::Text, Arg::Bool}, [](App& app, const Args& a) -> Result<std::string> {
    TRY(SyncServer(app, a.text(0), a.boolean(1)));
    return nullResult();
  });
  // The argument is a realm id, looked up like SyncServer's.
  t.add("VerifyServer", {Arg::Text}, [](App& app, const Args& a) -> Result<std::string> {
    return json::encode(TRY(VerifyServer(app, a.text(0))));
  });
}

}  // namespace taldrove::app
