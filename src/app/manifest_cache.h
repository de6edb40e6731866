#pragma once
// The latest signed manifest of each realm that this launcher run has read,
// with the entity tag it came with. The start-up check leaves it here, and a
// sync asks the server only whether it changed since: a "not modified" answer
// costs a few hundred bytes where the document of a large realm is megabytes.
// Only manifests that passed the signature and realm checks are kept.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/manifest/fetch.h"

namespace taldrove::app {

class ManifestCache {
 public:
  // Kept only with an entity tag: without one it could not be asked after.
  void put(const std::string& serverId, const std::string& url, const manifest::FetchResult& fetched);
  // What was kept for the realm at `url` (a realm whose address changed has
  // nothing kept).
  std::optional<manifest::FetchResult> get(const std::string& serverId, std::string_view url) const;

 private:
  struct Entry {
    std::string url;
    manifest::FetchResult fetched;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace taldrove::app
