/*
 * Streams a reply body into the file beside its destination so that a stopped transfer can go on
 * later. fetchToPart() looks for a usable record, resumingOnce() runs the attempt and repeats it
 * from nothing after a refusal, and streamToPart() does the transfer. There onResponse chooses
 * between continuing and starting over and opens the part file, then onData appends each block.
 * PartKeeper's thread reads the byte count that onData advances, and finish() joins that thread
 * before the last save(), so two record writes do not overlap.
 */
#include "core/downloader/part_file.h"

#include <algorithm>
#include <chrono>

#include "core/downloader/connections.h"
#include "core/downloader/downloader.h"
#include "core/platform/fs.h"

namespace taldrove::downloader {

namespace {
// How often the record of complete ranges is brought up to date while bytes
// arrive. A kill loses at most this much of the work.
constexpr std::chrono::milliseconds kRecordInterval{1000};

}  // namespace

std::string partPath(const std::string& dest) { return dest + ".part"; }

void dropPart(const std::string& dest) {
  (void)platform::remove(recordPath(dest));
  (void)platform::remove(partPath(dest));
}

Result<platform::File> freshPart(const std::string& dest, int64_t size) {
  dropPart(dest);
  auto made = TRY(platform::NewFile::create(partPath(dest), 0644));
  if (size > 0) TRY(made.file().setLength(size));
  TRY(made.commit());
  return platform::File::openPart(partPath(dest));
}

PartKeeper::PartKeeper(const Context& ctx, std::string dest, PartRecord base,
                       std::function<std::vector<ByteRange>()> snapshot)
    : dest_(std::move(dest)), base_(std::move(base)), snapshot_(std::move(snapshot)) {
  if (!resumable()) return;
  Context own = ctx.detached();
  stop_ = own;
  task_ = std::thread([this, own] {
    while (own.sleepFor(kRecordInterval)) save();
  });
}

void PartKeeper::finish() {
  stop_.cancel();
  if (task_.joinable()) task_.join();
}

void PartKeeper::save() {
  if (!resumable()) return;
  PartRecord r = base_;
  // Runs on the keeper's thread while the transfer goes on, so the snapshot must be safe to call
  // from there.
  r.done = snapshot_();
  std::erase_if(r.done, [](const ByteRange& b) { return b.end <= b.first; });
  (void)saveRecord(dest_, r);
}

Result<void> streamToPart(const Context& ctx, net::Client& http, Connections* conns, const std::string& url,
                          const std::string& dest, const PartSink& sink, std::optional<PartRecord> resume) {
  int64_t from = resume ? resume->doneFrom(0) : 0;
  // Everything was there already (a kill before the rename): the reply to
  // a range past the end would be 416, so fetch it whole again.
  if (resume && resume->size > 0 && from >= resume->size) from = 0;
  // Declared before keeper, so on every return the keeper's destructor joins its thread before the
  // counter its snapshot reads is gone.
  std::atomic<int64_t> written{0};
  std::optional<platform::File> part;
  std::optional<PartKeeper> keeper;
  int64_t offset = 0, total = -1;
  bool refused = false;

  net::Request req;
  req.url = url;
  req.receiveBuffer = kRangeBuffer;
  if (from > 0) {
    req.headers.emplace_back("Range", "bytes=" + std::to_string(from) + "-");
    req.headers.emplace_back("If-Range", resume->valid.ifRange());
  }
  net::BodySink body;
  body.onResponse = [&](const net::Response& r) -> Result<void> {
    // The dash ends the number: when resuming at 400, "bytes 400-999/1000" matches but "bytes
    // 4000-4999/5000" does not.
    bool continues = from > 0 && r.status == 206 &&
                     r.header("Content-Range").value_or("").starts_with("bytes " + std::to_string(from) + "-");
    if (continues) {
      total = contentRangeTotal(r.header("Content-Range").value_or(""));
      // The same validator but another size: nothing kept can be trusted.
      if (resume->size > 0 && total != resume->size) {
        refused = true;
        return fail(kErrResumeRefused);
      }
    } else if (from > 0 && (r.status == 416 || r.status == 206)) {
      // Not the range asked for: never written as if it were the whole file.
      refused = true;
      return fail(kErrResumeRefused);
    } else {
      total = r.status == 200 ? r.contentLength : -1;
    }
    // Comes before the part file is touched, so when the caller rejects the reply, an earlier part
    // file and its record stay as they were.
    TRY(sink.onStart(r, continues ? from : 0, total));
    if (continues) {
      part.emplace(TRY(platform::File::openPart(partPath(dest))));
      offset = from;
    } else {
      auto fresh = freshPart(dest, 0);
      if (!fresh) return failWrap("create temporary download file", std::move(fresh).error());
      part.emplace(std::move(*fresh));
      offset = 0;
    }
    // Set before the keeper starts, so its first record already covers the resumed bytes.
    written.store(offset);
    Validator valid = continues ? resume->valid : Validator::of(r);
    keeper.emplace(ctx, dest, PartRecord{url, std::max<int64_t>(total, 0), valid, {}}, [&] {
      return std::vector<ByteRange>{{0, written.load()}};
    });
    return {};
  };
  body.onData = [&](std::string_view block) -> Result<void> {
    if (total >= 0 && offset + static_cast<int64_t>(block.size()) > total)
      return fail("GET " + url + ": server sent more than the " + std::to_string(total) + " bytes announced");
    TRY(part->writeAt(block, offset));
    offset += static_cast<int64_t>(block.size());
    // Advanced only once writeAt() has succeeded, so a record does not claim bytes that were never
    // written.
    written.store(offset);
    return sink.onData(block);
  };
  std::optional<Connections::Held> held;
  if (conns) held = TRY(conns->acquire(ctx));
  auto copied = http.stream(ctx, req, body);
  held.reset();
  if (keeper) keeper->finish();
  if (!copied) {
    // Returns the sentinel itself, which resumingOnce() tests for, and skips save() because the
    // old ranges are no longer wanted.
    if (refused) return fail(kErrResumeRefused);
    if (keeper) keeper->save();
    return fail(std::move(copied).error());
  }
  // When the stream succeeded without opening the part file, onResponse is called by hand, so the
  // caller still gets onStart and a file exists to close.
  if (!part) {
    if (auto r = body.onResponse(*copied); !r) return r;
    keeper->finish();
  }
  // Cuts off whatever lay beyond the last byte written, such as the tail of a longer part file
  // that was resumed.
  TRY(part->setLength(offset));
  return part->close();
}

Result<void> resumingOnce(const std::string& dest, std::optional<PartRecord> resume,
                          const std::function<Result<void>(std::optional<PartRecord>)>& attempt) {
  const bool resumed = resume.has_value();
  auto r = attempt(std::move(resume));
  // The second attempt gets no record, so it asks for no range and cannot be refused the same way;
  // there is no third.
  if (!r && resumed && r.error().is(kErrResumeRefused)) {
    dropPart(dest);
    r = attempt(std::nullopt);
  }
  if (!r && !platform::fileInfo(recordPath(dest))) dropPart(dest);
  return r;
}

Result<void> fetchToPart(const Context& ctx, net::Client& http, const std::string& url, const std::string& dest,
                         const PartSink& sink) {
  return resumingOnce(dest, takeResumable(dest, url), [&](std::optional<PartRecord> resume) {
    return streamToPart(ctx, http, nullptr, url, dest, sink, std::move(resume));
  });
}

}  // namespace taldrove::downloader
