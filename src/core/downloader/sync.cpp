/*
 * Downloads a manifest's required files, or all of them when asked for in full, one at a time in
 * manifest order, and stops at the first failure.
 */
#include <vector>

#include "core/downloader/downloader.h"
#include "core/events/payloads.h"

namespace taldrove::downloader {

Result<void> Downloader::SyncManifest(const Context& ctx, const std::string& root, const manifest::Manifest& m,
                                      bool full) const {
  std::vector<const manifest::File*> selected;
  for (const auto& f : m.Files) {
    if (full || f.Required) selected.push_back(&f);
  }
  const int total = static_cast<int>(selected.size());
  for (int i = 0; i < total; ++i) {
    const manifest::File& f = *selected[static_cast<size_t>(i)];
    // Numbered from 1 among the selected files: two chosen out of five report 1 and 2.
    if (auto r = DownloadFile(ctx, root, f, i + 1, total); !r) {
      ctx.emit(events::kDownloadError, events::ErrorPayload{f.Path, r.error().message()});
      return r;
    }
  }
  return {};
}

}  // namespace taldrove::downloader
