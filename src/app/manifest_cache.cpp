/*
 * Keeps one manifest per realm under a mutex, handing out copies that match the asked address.
 */
#include "app/manifest_cache.h"

namespace taldrove::app {

void ManifestCache::put(const std::string& serverId, const std::string& url, const manifest::FetchResult& fetched) {
  if (!fetched.manifest) return;
  std::lock_guard lock(mutex_);
  // An untagged manifest also drops the entry before it, so get() cannot return an older document.
  if (fetched.etag.empty()) {
    entries_.erase(serverId);
    return;
  }
  entries_[serverId] = Entry{url, fetched};
}

std::optional<manifest::FetchResult> ManifestCache::get(const std::string& serverId, std::string_view url) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(serverId);
  if (it == entries_.end() || it->second.url != url) return std::nullopt;
  return it->second.fetched;
}

}  // namespace taldrove::app
