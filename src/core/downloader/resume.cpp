/*
 * Stores which ranges of a part file are complete, as JSON beside it, and decides whether a later
 * transfer may build on them. saveRecord() writes the record and takeResumable() reads it back,
 * checking it against the request and the file on disk. When a check fails, record and part file
 * are both dropped, so the caller starts clean.
 */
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
  if (!etag.empty() && !etag.starts_with("W/")) return etag;
  // May be empty too, which means the transfer cannot be resumed.
  return lastModified;
}

void Validator::toJson(json::Writer& w) const {
  w.beginObject().member("etag", etag).member("lastModified", lastModified).endObject();
}

Result<Validator> Validator::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a validator"));
  Validator out;
  TRY(json::field(v, "etag", out.etag));
  TRY(json::field(v, "lastModified", out.lastModified));
  return out;
}

void PartRecord::toJson(json::Writer& w) const {
  w.beginObject().member("url", url).member("size", size).member("validator", valid).member("done", done).endObject();
}

Result<PartRecord> PartRecord::fromJson(const json::Value& v) {
  TRY(json::expectObject(v, "a part record"));
  PartRecord r;
  TRY(json::field(v, "url", r.url));
  TRY(json::field(v, "size", r.size));
  TRY(json::field(v, "validator", r.valid));
  TRY(json::field(v, "done", r.done));
  return r;
}

int64_t PartRecord::doneBytes() const {
  int64_t n = 0;
  for (const auto& r : done) n += r.size();
  return n;
}

int64_t PartRecord::doneFrom(int64_t first) const {
  int64_t reach = first;
  bool grew = true;
  // The ranges may be in any order, so passes repeat until one adds nothing. With {50,80} and
  // {0,50} from 0, the first pass reaches 50, the second 80, and the third ends the loop.
  while (grew) {
    grew = false;
    for (const auto& r : done) {
      if (r.first <= reach && r.end > reach) {
        reach = r.end;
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
    if (!rec || rec->url != url || rec->size != size || !(rec->valid == valid) || rec->done.empty())
      return std::nullopt;
    // Only a plain file of the launcher's own is written into again.
    auto info = platform::fileInfo(partPath(dest), platform::Links::noFollow);
    if (!info || !info->isRegular || info->links != 1) return std::nullopt;
    for (const auto& r : rec->done) {
      // A range must lie inside the file as it is on disk: one ending at 500 is refused when the
      // file holds 300 bytes. A size of 0 means unknown and sets no limit.
      if (r.end > info->size || (size > 0 && r.end > size)) return std::nullopt;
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
  if (!rec || rec->url != url) {
    dropPart(dest);
    return std::nullopt;
  }
  // Size and validator come from the record itself, so those comparisons hold unless the record
  // changes in between. Whether the server's file is still the same is left to the If-Range
  // request.
  return takeResumable(dest, url, rec->size, rec->valid);
}

}  // namespace taldrove::downloader
