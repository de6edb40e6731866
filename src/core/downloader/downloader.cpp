#include "core/downloader/downloader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/context/path_locks.h"
#include "core/downloader/progress.h"
#include "core/downloader/resume.h"
#include "core/downloader/running_digest.h"
#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/platform/file.h"
#include "core/platform/file_lock.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::downloader {

namespace {

struct Probe {
  bool ranges = false;
  int64_t size = 0;
  Validator valid;
};

// A resumed request whose reply is the whole file: the server's file
// changed since the part file was begun (or it ignores ranges). The part
// file is dropped and the transfer starts over.
inline constexpr Sentinel ErrResumeRefused{"the server's file changed; starting over"};
// A ranged request answered with the whole file: the server says it serves
// ranges but does not. The file is fetched as one stream instead.
inline constexpr Sentinel ErrRangesIgnored{"the server answered a range with the whole file"};

// How often the record of complete ranges is brought up to date while bytes
// arrive. A kill loses at most this much of the work.
constexpr std::chrono::milliseconds kRecordInterval{1000};

Result<Probe> probeRange(const Context& ctx, net::Client& http, const std::string& url) {
  net::Request req;
  req.method = "HEAD";
  req.url = url;
  auto resp = http.fetch(ctx, req, 0);
  // The client's errors already name the request.
  if (!resp) return fail(std::move(resp).error());
  if (resp->status != 200) return failKind(kHttpStatus, "HEAD " + url + ": status " + std::to_string(resp->status));
  Probe p;
  // Exactly "bytes": "none", "Bytes" or a list are all taken as no ranges.
  auto accept = resp->header("Accept-Ranges");
  p.ranges = accept && *accept == "bytes";
  p.size = std::max<int64_t>(resp->contentLength, 0);
  p.valid = Validator::of(*resp);
  return p;
}

// The part file of one transfer and the record kept beside it. While the
// transfer runs, a task of its own writes the record every second from
// `snapshot` (the ranges complete so far); save() writes it once more at the
// end. Without a validator nothing can be resumed, so nothing is recorded.
class PartKeeper {
 public:
  PartKeeper(const Context& ctx, std::string dest, PartRecord base, std::function<std::vector<ByteRange>()> snapshot)
      : dest_(std::move(dest)), base_(std::move(base)), snapshot_(std::move(snapshot)) {
    if (!resumable()) return;
    Context own = ctx.detached();
    stop_ = own;
    task_ = std::thread([this, own] {
      while (own.sleepFor(kRecordInterval)) save();
    });
  }
  ~PartKeeper() { finish(); }
  PartKeeper(const PartKeeper&) = delete;
  PartKeeper& operator=(const PartKeeper&) = delete;

  bool resumable() const { return !base_.Valid.ifRange().empty(); }
  void finish() {
    stop_.cancel();
    if (task_.joinable()) task_.join();
  }
  // A failed record write costs only the chance to resume.
  void save() {
    if (!resumable()) return;
    PartRecord r = base_;
    r.Done = snapshot_();
    std::erase_if(r.Done, [](const ByteRange& b) { return b.End <= b.First; });
    (void)saveRecord(dest_, r);
  }

 private:
  std::string dest_;
  PartRecord base_;
  std::function<std::vector<ByteRange>()> snapshot_;
  Context stop_;
  std::thread task_;
};

// One byte range of the file, written at its own offsets of the shared part
// file. The body is written as it arrives: curl hands over each block it has
// read, so the bytes go from its buffer to the file without another copy.
// `ifRange` (when resuming) makes a changed file answer 200: ErrResumeRefused.
Result<void> fetchRange(const Context& rangeCtx, net::Client& http, const std::string& url, platform::File& part,
                        int64_t first, int64_t last, const std::string& ifRange, std::atomic<int64_t>& counter,
                        const std::function<void(int64_t end)>& wrote) {
  net::Request req;
  req.url = url;
  req.receiveBuffer = kRangeBuffer;
  req.headers.emplace_back("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
  if (!ifRange.empty()) req.headers.emplace_back("If-Range", ifRange);
  int64_t offset = first;
  // Where this range's bytes must end: a server that goes on past it would
  // fill the disk before the digest could say no.
  int64_t end = last + 1;
  net::BodySink sink;
  sink.onResponse = [&](const net::Response& r) -> Result<void> {
    // Resuming: a changed file answers If-Range with the whole file, and a
    // server may refuse the range it once served (416).
    if ((r.status == 200 || r.status == 416) && !ifRange.empty()) return fail(ErrResumeRefused);
    // The whole file where one range was asked for: written nowhere, the
    // file is fetched again as one stream from byte 0.
    if (r.status == 200) return fail(ErrRangesIgnored);
    if (r.status != 206) return failKind(kHttpStatus, "range GET status " + std::to_string(r.status));
    // Bytes are written only where the server says they belong, and only
    // when that is where they were asked for.
    const std::string asked = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/";
    const std::string said = r.header("Content-Range").value_or("");
    if (!said.starts_with(asked))
      return failKind(kHttpStatus, "range bytes=" + std::to_string(first) + "-" + std::to_string(last) +
                                       ": the server answered with " +
                                       (said.empty() ? std::string("no Content-Range") : "Content-Range: " + said));
    return {};
  };
  sink.onData = [&](std::string_view block) -> Result<void> {
    if (offset + static_cast<int64_t>(block.size()) > end)
      return fail("range bytes=" + std::to_string(first) + "-" + std::to_string(last) + ": server sent more than the " +
                  std::to_string(end - first) + " bytes asked for");
    TRY(part.writeAt(block, offset));
    offset += static_cast<int64_t>(block.size());
    counter.fetch_add(static_cast<int64_t>(block.size()), std::memory_order_relaxed);
    wrote(offset);
    return {};
  };
  TRY(http.stream(rangeCtx, req, sink));
  return {};
}

// The ranged transfer into the part file. Ranges (or their starts) that the
// record holds as complete are not asked for again. The result holds the
// file's digest when it could be taken on the way.
Result<std::optional<std::string>> chunked(const Context& ctx, net::Client& http, const std::string& url,
                                           const std::string& dest, int64_t size, const std::string& label,
                                           const Validator& valid, std::optional<PartRecord> resume) {
  platform::File part = resume ? TRY(platform::File::openPart(partPath(dest))) : TRY(freshPart(dest, size));
  const std::string ifRange = resume ? valid.ifRange() : std::string();

  const int64_t chunk = std::max<int64_t>(size / 8, kMinChunk);
  std::vector<Span> spans;
  for (int64_t off = 0; off < size; off += chunk) spans.push_back({off, std::min(off + chunk - 1, size - 1)});
  // How far each range is complete, from its first byte.
  auto reach = std::make_unique<std::atomic<int64_t>[]>(spans.size());
  int64_t already = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    int64_t done = resume ? std::min(resume->doneFrom(spans[i].first), spans[i].last + 1) : spans[i].first;
    reach[i].store(done);
    already += done - spans[i].first;
  }

  // Cancelled by the first failing range, so the others stop at once.
  Context rangeCtx = ctx.withCancel();
  std::atomic<int64_t> counter{already};
  std::optional<Error> firstError;
  std::mutex errorMutex;
  std::optional<std::string> digest;
  PartKeeper keeper(ctx, dest, PartRecord{url, size, valid, {}}, [&] {
    std::vector<ByteRange> done;
    for (size_t i = 0; i < spans.size(); ++i) done.push_back({spans[i].first, reach[i].load()});
    return done;
  });
  {
    ProgressTask ticker(ctx, label, counter, size);
    RunningDigest running(part, spans, size);
    std::vector<size_t> todo;
    for (size_t i = 0; i < spans.size(); ++i) {
      int64_t done = reach[i].load();
      if (done > spans[i].first) running.wrote(i, done);
      if (done > spans[i].last) {
        running.ended(i);
      } else {
        todo.push_back(i);
      }
    }
    // At most kMaxRanges ranges in flight; each worker takes the next range
    // in file order when its previous one ends.
    std::atomic<size_t> next{0};
    auto worker = [&] {
      for (;;) {
        size_t k = next.fetch_add(1);
        if (k >= todo.size()) return;
        size_t i = todo[k];
        auto r = fetchRange(rangeCtx, http, url, part, reach[i].load(), spans[i].last, ifRange, counter,
                            [&running, &reach, i](int64_t end) {
                              running.wrote(i, end);
                              reach[i].store(end);
                            });
        running.ended(i);
        if (!r) {
          running.stop();
          std::lock_guard g(errorMutex);
          if (!firstError) firstError = std::move(r).error();
          rangeCtx.cancel();
        }
      }
    };
    size_t workers = std::min<size_t>(todo.size(), kMaxRanges);
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (size_t w = 0; w < workers; ++w) pool.emplace_back(worker);
    pool.clear();  // joins every range before anything else looks at the file
    rangeCtx.cancel();
    ticker.finish();
    if (!firstError) digest = running.result();
  }
  keeper.finish();
  if (firstError) {
    // What is complete stays for the next transfer.
    keeper.save();
    return fail(std::move(*firstError));
  }
  TRY(part.close());
  return digest;
}

// The whole body as one stream into the part file. A resumed stream asks for
// the rest from where the part file's complete bytes end; a server that
// answers with the whole file instead is written from the start.
Result<void> singleStream(const Context& ctx, net::Client& http, const std::string& url, const std::string& dest,
                          int64_t size, const std::string& label, const Validator& probed,
                          std::optional<PartRecord> resume) {
  int64_t from = resume ? resume->doneFrom(0) : 0;
  // A record that holds the whole file (a kill between the last byte and
  // the rename): a range past the end would be refused, so start over.
  if (size > 0 && from >= size) from = 0;
  std::atomic<int64_t> counter{0};
  std::atomic<int64_t> written{0};
  std::optional<ProgressTask> ticker;
  std::optional<platform::File> part;
  std::optional<PartKeeper> keeper;
  int64_t offset = 0;

  net::Request req;
  req.url = url;
  req.receiveBuffer = kRangeBuffer;
  if (from > 0) {
    req.headers.emplace_back("Range", "bytes=" + std::to_string(from) + "-");
    req.headers.emplace_back("If-Range", probed.ifRange());
  }
  net::BodySink sink;
  sink.onResponse = [&](const net::Response& r) -> Result<void> {
    if (from > 0 && r.status == 416) return fail(ErrResumeRefused);
    if (r.status >= 300) return failKind(kHttpStatus, "GET " + url + ": status " + std::to_string(r.status));
    bool continues = from > 0 && r.status == 206 &&
                     r.header("Content-Range").value_or("").starts_with("bytes " + std::to_string(from) + "-");
    // A refused resume (416) or another range than the rest of the file:
    // never written as if it were the file.
    if (from > 0 && !continues && r.status != 200) return fail(ErrResumeRefused);
    if (continues) {
      part.emplace(TRY(platform::File::openPart(partPath(dest))));
      offset = from;
    } else {
      part.emplace(TRY(freshPart(dest, 0)));
      offset = 0;
    }
    counter.store(offset);
    written.store(offset);
    Validator valid = continues ? probed : Validator::of(r);
    keeper.emplace(ctx, dest, PartRecord{url, size, valid, {}}, [&] {
      return std::vector<ByteRange>{{0, written.load()}};
    });
    ticker.emplace(ctx, label, counter, size);
    return {};
  };
  sink.onData = [&](std::string_view block) -> Result<void> {
    // A known size bounds what is written, as for ranges.
    if (size > 0 && offset + static_cast<int64_t>(block.size()) > size)
      return fail("GET " + url + ": server sent more than the " + std::to_string(size) + " bytes expected");
    TRY(part->writeAt(block, offset));
    offset += static_cast<int64_t>(block.size());
    counter.store(offset, std::memory_order_relaxed);
    written.store(offset);
    return {};
  };
  auto copied = http.stream(ctx, req, sink);
  ticker.reset();
  if (keeper) keeper->finish();
  if (!copied) {
    if (keeper) keeper->save();
    return fail(std::move(copied).error());
  }
  if (!part) {
    // No body callback ran (an empty reply): the part file is made all the same.
    if (auto r = sink.onResponse(*copied); !r) return r;
    keeper->finish();
  }
  // A body longer than what was already there: cut what an earlier,
  // longer transfer may have left beyond it.
  TRY(part->setLength(offset));
  return part->close();
}

// The whole size named by "Content-Range: bytes a-b/N"; -1 for "*" or none.
int64_t rangeTotal(const net::Response& r) {
  auto v = r.header("Content-Range").value_or("");
  auto slash = v.rfind('/');
  if (slash == std::string::npos) return -1;
  try {
    size_t used = 0;
    int64_t n = std::stoll(v.substr(slash + 1), &used);
    return used == v.size() - slash - 1 ? n : -1;
  } catch (...) {
    return -1;
  }
}

Result<void> streamToPart(const Context& ctx, net::Client& http, const std::string& url, const std::string& dest,
                          const PartSink& sink, std::optional<PartRecord> resume) {
  int64_t from = resume ? resume->doneFrom(0) : 0;
  // Everything was there already (a kill before the rename): the reply to
  // a range past the end would be 416, so fetch it whole again.
  if (resume && resume->Size > 0 && from >= resume->Size) from = 0;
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
    req.headers.emplace_back("If-Range", resume->Valid.ifRange());
  }
  net::BodySink body;
  body.onResponse = [&](const net::Response& r) -> Result<void> {
    bool continues = from > 0 && r.status == 206 &&
                     r.header("Content-Range").value_or("").starts_with("bytes " + std::to_string(from) + "-");
    if (continues) {
      total = rangeTotal(r);
      // The same validator but another size: nothing kept can be trusted.
      if (resume->Size > 0 && total != resume->Size) {
        refused = true;
        return fail(ErrResumeRefused);
      }
    } else if (from > 0 && (r.status == 416 || r.status == 206)) {
      // Not the range asked for: never written as if it were the whole file.
      refused = true;
      return fail(ErrResumeRefused);
    } else {
      total = r.status == 200 ? r.contentLength : -1;
    }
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
    written.store(offset);
    Validator valid = continues ? resume->Valid : Validator::of(r);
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
    written.store(offset);
    return sink.onData(block);
  };
  auto copied = http.stream(ctx, req, body);
  if (keeper) keeper->finish();
  if (!copied) {
    if (refused) return fail(ErrResumeRefused);
    if (keeper) keeper->save();
    return fail(std::move(copied).error());
  }
  if (!part) {
    if (auto r = body.onResponse(*copied); !r) return r;
    keeper->finish();
  }
  TRY(part->setLength(offset));
  return part->close();
}

}  // namespace

Result<void> fetchToPart(const Context& ctx, net::Client& http, const std::string& url, const std::string& dest,
                         const PartSink& sink) {
  for (int attempt = 0;; ++attempt) {
    auto resume = attempt == 0 ? takeResumable(dest, url) : std::nullopt;
    auto r = streamToPart(ctx, http, url, dest, sink, std::move(resume));
    if (r) return r;
    if (attempt == 0 && r.error().is(ErrResumeRefused)) {
      dropPart(dest);
      continue;
    }
    // Without a record (no validator to resume with) nothing is kept.
    if (!platform::fileInfo(recordPath(dest))) dropPart(dest);
    return r;
  }
}

Result<std::unique_ptr<Downloader>> Downloader::create() {
  auto http = TRY(net::Client::create());
  return std::make_unique<Downloader>(std::move(http));
}

Result<std::string> destinationPath(const std::string& root, std::string_view manifestPath) {
  std::string base = platform::clean(root);
  std::string dest = platform::join({base, platform::fromSlash(manifestPath)});
  std::string prefix = base;
  if (prefix.empty() || prefix.back() != platform::kSeparator) prefix += platform::kSeparator;
  if (!dest.starts_with(prefix) || dest.size() == prefix.size())
    return fail(quote(manifestPath) + ": path leaves the profile folder");
  return dest;
}

Downloader::Downloader(std::shared_ptr<net::Client> http)
    : http_(std::move(http)), locks_(std::make_shared<PathLocks>()) {}

Result<void> Downloader::DownloadFile(const Context& ctx, const std::string& root, const manifest::File& file,
                                      int index, int ofTotal) const {
  const std::string dest = TRY(destinationPath(root, file.Path));
  return DownloadTo(ctx, dest, file, index, ofTotal);
}

Result<void> Downloader::DownloadTo(const Context& ctx, const std::string& dest, const manifest::File& file, int index,
                                    int ofTotal) const {
  // Held from the digest check to the rename: a second transfer of this
  // destination waits here and then finds the file good.
  auto held = TRY(locks_->acquire(ctx, dest));

  // Reading a large file for its digest takes seconds; a cancel cuts it short.
  if (verifyHash(dest, file.SHA256, ctx).match) {
    ctx.emit(events::kDownloadDone, events::DonePayload{file.Path});
    return {};
  }
  TRY(ctx.err());

  auto slash = dest.find_last_of(platform::kSeparator);
  if (slash != std::string::npos && slash > 0) {
    if (auto r = platform::mkdirAll(dest.substr(0, slash), 0755); !r) return failWrap("mkdir", std::move(r).error());
  }

  // The part file has one fixed name, so another launcher process bringing
  // the same file must wait for this one: two writers of one part file would
  // each rename the other's half-written bytes into place.
  auto partLock = platform::FileLock::acquire(ctx, partPath(dest) + ".lock", platform::FileLock::Wait::yes);
  if (!partLock) return failWrap("download " + file.Path, std::move(partLock).error());
  struct Unlock {
    platform::FileLock& l;
    ~Unlock() { l.releaseAndRemove(); }
  } unlock{*partLock};
  // The other process may have finished the file while this one waited.
  if (verifyHash(dest, file.SHA256, ctx).match) {
    ctx.emit(events::kDownloadDone, events::DonePayload{file.Path});
    return {};
  }
  TRY(ctx.err());

  events::StartPayload start;
  start.File = file.Path;
  start.TotalSize = file.Size;  // the manifest's figure, whatever the server says
  start.Index = index;
  start.OfTotal = ofTotal;
  ctx.emit(events::kDownloadStart, start);

  Probe probe = TRY(probeRange(ctx, *http_, file.URL));
  if (file.Size > 0 && probe.size > 0 && file.Size != probe.size) {
    return fail(file.Path + ": server size " + std::to_string(probe.size) + " != manifest size " +
                std::to_string(file.Size));
  }
  int64_t size = file.Size > 0 ? file.Size : probe.size;

  // The bytes go to the part file beside the destination, which becomes the
  // destination only once its digest is right: the final name never holds a
  // wrong or partial file. A stopped transfer leaves the part file and its
  // record, and the next one continues where they end; when the server's
  // file changed meanwhile, it starts over once.
  std::optional<std::string> digest;
  bool startedOver = false;
  for (int attempt = 0;; ++attempt) {
    auto resume = attempt == 0 ? takeResumable(dest, file.URL, size, probe.valid) : std::nullopt;
    Result<void> r;
    if (probe.ranges && size >= kMinChunk) {
      auto d = chunked(ctx, *http_, file.URL, dest, size, file.Path, probe.valid, std::move(resume));
      if (d)
        digest = std::move(*d);
      else
        r = std::unexpected(std::move(d).error());
    } else {
      r = singleStream(ctx, *http_, file.URL, dest, size, file.Path, probe.valid, std::move(resume));
    }
    if (r) break;
    if (!startedOver && r.error().is(ErrResumeRefused)) {
      startedOver = true;
      dropPart(dest);
      continue;
    }
    if (probe.ranges && r.error().is(ErrRangesIgnored)) {
      probe.ranges = false;
      dropPart(dest);
      continue;
    }
    // Without a record (no validator to resume with) nothing is kept.
    if (!platform::fileInfo(recordPath(dest))) dropPart(dest);
    return r;
  }

  HashCheck check;
  if (digest) {
    check.digest = *digest;
    check.match = *digest == file.SHA256;
  } else {
    check = verifyHash(partPath(dest), file.SHA256, ctx);
    TRY(ctx.err());
  }
  if (!check.match) {
    // Wrong bytes are not worth resuming. The file at the destination is
    // left as it is: it is whatever was there before, never these bytes.
    dropPart(dest);
    return failKind(kDigestMismatch,
                    file.Path + ": sha256 mismatch (got " + check.digest + ", want " + file.SHA256 + ")");
  }
  TRY(platform::rename(partPath(dest), dest));
  (void)platform::remove(recordPath(dest));
  ctx.emit(events::kDownloadDone, events::DonePayload{file.Path});
  return {};
}

}  // namespace taldrove::downloader
