#include "core/downloader/resume.h"

#include <algorithm>

#include "core/downloader/part_file.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"

namespace taldrove::downloader {

Validator Validator::of(const net::Response& r) {
  return {r.header("ETag").value_or(""), r.header("Last-Modified").value_or("")};
}

std::string Validator::ifRange() const {
  // A weak tag may not go in If-Range: the server must compare bytes.
  if (!ETag.empty() && !ETag.starts_with("W/")) return ETag;
  return LastModified;
}

void Validator::toJson(json::Writer& w) const {
  w.beginObject().member("etag", ETag).member("lastModified", LastModified).endObject();
}

Result<Validator> Validator::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a validator"));
  Validator out;
  TRY(json::field(v, "etag", out.ETag));
  TRY(json::field(v, "lastModified", out.LastModified));
  return out;
}

void PartRecord::toJson(json::Writer& w) const {
  w.beginObject().member("url", URL).member("size", Size).member("validator", Valid).member("done", Done).endObject();
}

Result<PartRecord> PartRecord::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a part record"));
  PartRecord r;
  TRY(json::field(v, "url", r.URL));
  TRY(json::field(v, "size", r.Size));
  TRY(json::field(v, "validator", r.Valid));
  TRY(json::field(v, "done", r.Done));
  return r;
}

int64_t PartRecord::doneBytes() const {
  int64_t n = 0;
  for (const auto& r : Done) n += r.size();
  return n;
}

int64_t PartRecord::doneFrom(int64_t first) const {
  int64_t reach = first;
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& r : Done) {
      if (r.First <= reach && r.End > reach) {
        reach = r.End;
        grew = true;
      }
    }
  }
  return reach;
}

std::string recordPath(const std::string& dest) { return dest + ".part.json"; }

Result<void> saveRecord(const std::string& dest, const PartRecord& record) {
  return platform::writeFile(recordPath(dest), json::encode(record));
}

std::optional<PartRecord> takeResumable(const std::string& dest, const std::string& url, int64_t size,
                                        const Validator& valid) {
  auto fits = [&]() -> std::optional<PartRecord> {
    if (valid.ifRange().empty()) return std::nullopt;
    auto text = platform::readFile(recordPath(dest));
    if (!text) return std::nullopt;
    auto doc = json::parse(*text);
    if (!doc) return std::nullopt;
    auto rec = PartRecord::fromJson(*doc);
    if (!rec || rec->URL != url || rec->Size != size || !(rec->Valid == valid) || rec->Done.empty())
      return std::nullopt;
    // Only a plain file of the launcher's own is written into again.
    auto info = platform::fileInfo(partPath(dest), platform::Links::noFollow);
    if (!info || !info->isRegular || info->links != 1) return std::nullopt;
    for (const auto& r : rec->Done) {
      if (r.End > info->size || (size > 0 && r.End > size)) return std::nullopt;
    }
    return std::move(*rec);
  };
  auto rec = fits();
  if (!rec) dropPart(dest);
  return rec;
}

std::optional<PartRecord> takeResumable(const std::string& dest, const std::string& url) {
  std::optional<PartRecord> rec;
  if (auto text = platform::readFile(recordPath(dest))) {
    if (auto doc = json::parse(*text)) {
      if (auto r = PartRecord::fromJson(*doc)) rec = std::move(*r);
    }
  }
  if (!rec || rec->URL != url) {
    dropPart(dest);
    return std::nullopt;
  }
  return takeResumable(dest, url, rec->Size, rec->Valid);
}

}  // namespace taldrove::downloader
