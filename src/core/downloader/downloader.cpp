#include "core/downloader/downloader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/context/path_locks.h"
#include "core/downloader/byte_range.h"
#include "core/downloader/connections.h"
#include "core/downloader/part_file.h"
#include "core/downloader/progress.h"
#include "core/downloader/resume.h"
#include "core/downloader/running_digest.h"
#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/platform/case_path.h"
#include "core/platform/file.h"
#include "core/platform/file_lock.h"
#include "core/platform/fs.h"
#include "core/platform/paths.h"

namespace taldrove::downloader {

net::Request rangeRequest(const std::string& url, ByteRange r) {
  net::Request req;
  req.url = url;
  req.receiveBuffer = kRangeBuffer;
  req.headers.emplace_back("Range", rangeHeader(r));
  return req;
}

namespace {

// A ranged request answered with the whole file: the server says it serves
// ranges but does not. The file is fetched as one stream instead.
inline constexpr Sentinel kErrRangesIgnored{"the server answered a range with the whole file"};

// The manifest's size against what the reply says the server's file holds
// (-1: it says nothing). Without a HEAD this is the first moment a stale
// manifest or a wrong file on the server shows.
Result<void> sameSize(const std::string& label, int64_t expected, int64_t served) {
  if (expected <= 0 || served < 0 || served == expected) return {};
  return fail(label + ": server size " + std::to_string(served) + " != manifest size " + std::to_string(expected));
}

// One byte range of the file, written at its own offsets of the shared part
// file. The body is written as it arrives: curl hands over each block it has
// read, so the bytes go from its buffer to the file without another copy.
// `ifRange` (when resuming) makes a changed file answer 200: kErrResumeRefused.
// `started` sees the reply once it is known to be the range asked for.
Result<void> fetchRange(const Context& rangeCtx, net::Client& http, Connections& conns, const std::string& url,
                        platform::File& part, ByteRange want, const std::string& ifRange, std::atomic<int64_t>& counter,
                        int64_t wholeSize, const std::function<Result<void>(const net::Response&, bool whole)>& started,
                        const std::function<void(int64_t end)>& wrote) {
  net::Request req = rangeRequest(url, want);
  if (!ifRange.empty()) req.headers.emplace_back("If-Range", ifRange);
  int64_t offset = want.first;
  // Where this range's bytes must end: a server that goes on past it would
  // fill the disk before the digest could say no.
  int64_t end = want.end;
  net::BodySink sink;
  sink.onResponse = [&](const net::Response& r) -> Result<void> {
    // Resuming: a changed file answers If-Range with the whole file, and a
    // server may refuse the range it once served (416).
    // The first request of a file (`wholeSize` > 0) takes such a reply as
    // the whole file, written from byte 0: no second request for it.
    if (r.status == 200 && wholeSize > 0) {
      offset = 0;
      end = wholeSize;
      return started(r, true);
    }
    if ((r.status == 200 || r.status == 416) && !ifRange.empty()) return fail(kErrResumeRefused);
    // The whole file where one range was asked for, later on: written
    // nowhere, the file is fetched again as one stream from byte 0.
    if (r.status == 200) return fail(kErrRangesIgnored);
    if (r.status != 206) return failKind(kHttpStatus, "range GET status " + std::to_string(r.status));
    // Bytes are written only where the server says they belong, and only
    // when that is where they were asked for.
    const std::string said = r.header("Content-Range").value_or("");
    if (!said.starts_with(contentRangePrefix(want)))
      return failKind(kHttpStatus, "range " + rangeHeader(want) + ": the server answered with " +
                                       (said.empty() ? std::string("no Content-Range") : "Content-Range: " + said));
    return started(r, false);
  };
  sink.onData = [&](std::string_view block) -> Result<void> {
    if (offset + static_cast<int64_t>(block.size()) > end)
      return fail("range " + rangeHeader(want) + ": server sent more than the " + std::to_string(end - want.first) +
                  " bytes asked for");
    TRY(part.writeAt(block, offset));
    offset += static_cast<int64_t>(block.size());
    counter.fetch_add(static_cast<int64_t>(block.size()), std::memory_order_relaxed);
    wrote(offset);
    return {};
  };
  auto held = TRY(conns.acquire(rangeCtx));
  TRY(http.stream(rangeCtx, req, sink));
  return {};
}

// The ranged transfer into the part file. Ranges (or their starts) that the
// record holds as complete are not asked for again. No HEAD comes first: the
// first range goes out alone, and its reply tells whether the server serves
// ranges, what its validator is and how large its file is; the other ranges
// follow only once it has said so. The result holds the file's digest when
// it could be taken on the way.
Result<std::optional<std::string>> chunked(const Context& ctx, net::Client& http, Connections& conns,
                                           const std::string& url, const std::string& dest, int64_t size,
                                           const std::string& label, std::optional<PartRecord> resume) {
  platform::File part = resume ? TRY(platform::File::openPart(partPath(dest))) : TRY(freshPart(dest, size));
  const std::string ifRange = resume ? resume->valid.ifRange() : std::string();

  const int64_t chunk = std::max<int64_t>(size / 8, kMinChunk);
  std::vector<ByteRange> ranges;
  for (int64_t off = 0; off < size; off += chunk) ranges.push_back({off, std::min(off + chunk, size)});
  // How far each range is complete, from its first byte.
  auto reach = std::make_unique<std::atomic<int64_t>[]>(ranges.size());
  int64_t already = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    int64_t done = resume ? std::min(resume->doneFrom(ranges[i].first), ranges[i].end) : ranges[i].first;
    reach[i].store(done);
    already += done - ranges[i].first;
  }

  // Cancelled by the first failing range, so the others stop at once.
  Context rangeCtx = ctx.withCancel();
  std::atomic<int64_t> counter{already};
  std::optional<Error> firstError;
  std::mutex errorMutex;
  std::optional<std::string> digest;

  // The first reply opens the way for the other ranges, or shuts it.
  enum class Gate { waiting, open, shut };
  Gate gate = Gate::waiting;
  std::atomic<bool> wholeReply{false};
  std::mutex gateMutex;
  std::condition_variable gateCv;
  auto setGate = [&](Gate g) {
    {
      std::lock_guard lock(gateMutex);
      if (gate == Gate::waiting) gate = g;
    }
    gateCv.notify_all();
  };
  std::optional<PartKeeper> keeper;
  auto snapshot = [&] {
    std::vector<ByteRange> done;
    for (size_t i = 0; i < ranges.size(); ++i) done.push_back({ranges[i].first, reach[i].load()});
    return done;
  };
  auto firstReply = [&](const net::Response& r, bool whole) -> Result<void> {
    TRY(sameSize(label, size, whole ? r.contentLength : contentRangeTotal(r.header("Content-Range").value_or(""))));
    // A resumed transfer keeps the validator its record was made with: the
    // 206 to If-Range says the server's file is still that one. A whole file
    // in reply (ranges not served, or the file changed) makes every byte of
    // the part file the new one's to write.
    if (whole) {
      for (size_t i = 0; i < ranges.size(); ++i) reach[i].store(ranges[i].first);
      counter.store(0);
      wholeReply = true;
    }
    if (ProgressSink* run = ctx.progress()) run->resumed(whole ? 0 : already);
    Validator valid = resume && !whole ? resume->valid : Validator::of(r);
    keeper.emplace(ctx, dest, PartRecord{url, size, valid, {}}, snapshot);
    setGate(whole ? Gate::shut : Gate::open);
    return {};
  };
  auto laterReply = [&](const net::Response& r, bool) -> Result<void> {
    return sameSize(label, size, contentRangeTotal(r.header("Content-Range").value_or("")));
  };
  {
    ProgressTask ticker(ctx, label, counter, size);
    RunningDigest running(part, ranges, size);
    std::vector<size_t> todo;
    for (size_t i = 0; i < ranges.size(); ++i) {
      int64_t done = reach[i].load();
      if (done > ranges[i].first) running.wrote(i, done);
      if (done >= ranges[i].end) {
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
        if (k > 0) {
          std::unique_lock lock(gateMutex);
          gateCv.wait(lock, [&] { return gate != Gate::waiting; });
          if (gate == Gate::shut) {
            running.ended(i);
            continue;
          }
        }
        auto r = fetchRange(rangeCtx, http, conns, url, part, {reach[i].load(), ranges[i].end}, ifRange, counter,
                            k == 0 ? size : 0,
                            k == 0 ? std::function<Result<void>(const net::Response&, bool)>(firstReply)
                                   : std::function<Result<void>(const net::Response&, bool)>(laterReply),
                            [&running, &reach, &wholeReply, i](int64_t end) {
                              // The whole file arrives as the first range grown to all of it.
                              if (wholeReply) {
                                reach[0].store(end);
                                return;
                              }
                              running.wrote(i, end);
                              reach[i].store(end);
                            });
        running.ended(i);
        if (!r) {
          running.stop();
          {
            std::lock_guard g(errorMutex);
            if (!firstError) firstError = std::move(r).error();
          }
          rangeCtx.cancel();
          setGate(Gate::shut);
        } else if (k == 0) {
          setGate(Gate::open);  // a first range with nothing to send opens it too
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
    // A whole-file reply was written past the walk's ranges: the file is read
    // again at the end instead.
    if (wholeReply) running.stop();
    if (!firstError && !wholeReply) digest = running.result();
  }
  if (keeper) keeper->finish();
  if (firstError) {
    // What is complete stays for the next transfer.
    if (keeper) keeper->save();
    return fail(std::move(*firstError));
  }
  TRY(part.close());
  return digest;
}

// A patch file as one stream: the manifest's size bounds what is written
// and must be what the server names, and the bytes are reported as the
// file's progress.
Result<void> singleStream(const Context& ctx, net::Client& http, Connections& conns, const std::string& url,
                          const std::string& dest, int64_t size, const std::string& label,
                          std::optional<PartRecord> resume) {
  std::atomic<int64_t> counter{0};
  std::optional<ProgressTask> ticker;
  int64_t limit = size;
  PartSink sink;
  sink.onStart = [&](const net::Response& r, int64_t kept, int64_t total) -> Result<void> {
    if (r.status != 200 && (r.status != 206 || kept <= 0))
      return failKind(kHttpStatus, "GET " + url + ": status " + std::to_string(r.status));
    TRY(sameSize(label, size, total));
    if (limit <= 0) limit = total;
    counter.store(kept);
    if (ProgressSink* run = ctx.progress()) run->resumed(kept);
    ticker.emplace(ctx, label, counter, std::max<int64_t>(limit, 0));
    return {};
  };
  sink.onData = [&](std::string_view block) -> Result<void> {
    // A known size bounds what is written, as for ranges.
    const int64_t now = counter.load(std::memory_order_relaxed) + static_cast<int64_t>(block.size());
    if (limit > 0 && now > limit)
      return fail("GET " + url + ": server sent more than the " + std::to_string(limit) + " bytes expected");
    counter.store(now, std::memory_order_relaxed);
    return {};
  };
  auto r = streamToPart(ctx, http, &conns, url, dest, sink, std::move(resume));
  ticker.reset();
  return r;
}

}  // namespace

Result<std::unique_ptr<Downloader>> Downloader::create(std::shared_ptr<net::RateLimiter> limiter) {
  net::ClientOptions options;
  options.limiter = std::move(limiter);
  auto http = TRY(net::Client::create(std::move(options)));
  return std::make_unique<Downloader>(std::move(http));
}

Result<std::string> destinationPath(const std::string& root, std::string_view manifestPath) {
  std::string base = platform::clean(root);
  std::string dest = platform::join({base, platform::fromSlash(manifestPath)});
  std::string prefix = base;
  if (prefix.empty() || prefix.back() != platform::kSeparator) prefix += platform::kSeparator;
  if (!dest.starts_with(prefix) || dest.size() == prefix.size())
    return fail(quote(manifestPath) + ": path leaves the profile folder");
  return platform::resolveCasePath(base, dest.substr(prefix.size()));
}

Downloader::Downloader(std::shared_ptr<net::Client> http, int connections, int64_t deltaMemory)
    : http_(std::move(http)),
      locks_(std::make_shared<PathLocks>()),
      conns_(std::make_shared<Connections>(connections)),
      deltaMemory_(std::make_shared<MemoryBudget>(deltaMemory)) {}

Result<void> Downloader::downloadFile(const Context& ctx, const std::string& root, const manifest::File& file,
                                      int index, int ofTotal) const {
  const std::string dest = TRY(destinationPath(root, file.path));
  return downloadTo(ctx, dest, file, index, ofTotal);
}

Result<void> Downloader::downloadTo(const Context& ctx, const std::string& dest, const manifest::File& file, int index,
                                    int ofTotal) const {
  // Held from the digest check to the rename: a second transfer of this
  // destination waits here and then finds the file good.
  auto held = TRY(locks_->acquire(ctx, dest));

  // Reading a large file for its digest takes seconds; a cancel cuts it short.
  if (verifyHash(dest, file.sha256, ctx).match) {
    ctx.emit(events::kDownloadDone, events::DonePayload{file.path});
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
  if (!partLock) return failWrap("download " + file.path, std::move(partLock).error());
  struct Unlock {
    platform::FileLock& l;
    ~Unlock() { l.releaseAndRemove(); }
  } unlock{*partLock};
  // The other process may have finished the file while this one waited.
  if (verifyHash(dest, file.sha256, ctx).match) {
    ctx.emit(events::kDownloadDone, events::DonePayload{file.path});
    return {};
  }
  TRY(ctx.err());

  events::StartPayload start;
  start.file = file.path;
  start.totalSize = file.size;  // the manifest's figure, whatever the server says
  start.index = index;
  start.ofTotal = ofTotal;
  ctx.emit(events::kDownloadStart, start);

  // No HEAD: the manifest gives the size, and the first reply tells whether
  // the server serves ranges and which validator a resume must carry.
  const int64_t size = std::max<int64_t>(file.size, 0);
  std::optional<PartRecord> earlier = takeResumable(dest, file.url);
  if (earlier && size > 0 && earlier->size != size) {
    dropPart(dest);
    earlier.reset();
  }

  // The bytes go to the part file beside the destination, which becomes the
  // destination only once its digest is right: the final name never holds a
  // wrong or partial file. A stopped transfer leaves the part file and its
  // record, and the next one continues where they end.
  std::optional<std::string> digest;
  bool ranged = size >= kMinChunk;
  TRY(resumingOnce(dest, std::move(earlier), [&](std::optional<PartRecord> resume) -> Result<void> {
    if (ranged) {
      auto d = chunked(ctx, *http_, *conns_, file.url, dest, size, file.path, resume);
      if (d) {
        digest = std::move(*d);
        return {};
      }
      if (!d.error().is(kErrRangesIgnored)) return fail(std::move(d).error());
      // The server sends only whole files: this one comes as one stream.
      ranged = false;
      dropPart(dest);
      resume.reset();
    }
    return singleStream(ctx, *http_, *conns_, file.url, dest, size, file.path, std::move(resume));
  }));

  HashCheck check;
  if (digest) {
    check.digest = *digest;
    check.match = *digest == file.sha256;
  } else {
    check = verifyHash(partPath(dest), file.sha256, ctx);
    TRY(ctx.err());
  }
  if (!check.match) {
    // Wrong bytes are not worth resuming. The file at the destination is
    // left as it is: it is whatever was there before, never these bytes.
    dropPart(dest);
    return failKind(kDigestMismatch,
                    file.path + ": sha256 mismatch (got " + check.digest + ", want " + file.sha256 + ")");
  }
  TRY(platform::rename(partPath(dest), dest));
  (void)platform::remove(recordPath(dest));
  ctx.emit(events::kDownloadDone, events::DonePayload{file.path});
  return {};
}

}  // namespace taldrove::downloader
