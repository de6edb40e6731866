#include "core/downloader/downloader.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/context/path_locks.h"
#include "core/downloader/progress.h"
#include "core/downloader/running_digest.h"
#include "core/events/payloads.h"
#include "core/platform/fs.h"
#include "core/platform/file.h"
#include "core/platform/paths.h"

namespace taldrove::downloader {

namespace {

struct Probe {
  bool ranges = false;
  int64_t size = 0;
};

Result<Probe> probeRange(const Context& ctx, net::Client& http, const std::string& url) {
  net::Request req;
  req.method = "HEAD";
  req.url = url;
  auto resp = http.fetch(ctx, req, 0);
  if (!resp) return failWrap("HEAD " + url, std::move(resp).error());
  if (resp->status != 200) return fail("HEAD " + url + ": status " + std::to_string(resp->status));
  Probe p;
  // Exactly "bytes": "none", "Bytes" or a list are all taken as no ranges.
  auto accept = resp->header("Accept-Ranges");
  p.ranges = accept && *accept == "bytes";
  p.size = std::max<int64_t>(resp->contentLength, 0);
  return p;
}

// One byte range of the file, written at its own offsets of the shared part
// file. The body is written as it arrives: curl hands over each block it has
// read, so the bytes go from its buffer to the file without another copy.
Result<void> fetchRange(const Context& rangeCtx, net::Client& http, const std::string& url, platform::File& part,
                        int64_t first, int64_t last, int64_t fileSize, std::atomic<int64_t>& counter,
                        const std::function<void(int64_t end)>& wrote) {
  net::Request req;
  req.url = url;
  req.receiveBuffer = kRangeBuffer;
  req.headers.emplace_back("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
  int64_t offset = first;
  // Where this range's bytes must end: a server that goes on past it would
  // fill the disk before the digest could say no.
  int64_t end = last + 1;
  net::BodySink sink;
  sink.onResponse = [&](const net::Response& r) -> Result<void> {
    // A 200 carries the whole file; it is written from the range's first
    // byte all the same, and the digest check judges the outcome.
    if (r.status != 206 && r.status != 200) return fail("range GET status " + std::to_string(r.status));
    if (r.status == 200) end = first + fileSize;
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

// The ranged transfer into the part file (a sibling of the destination,
// which the caller commits once its digest is right). The result holds the
// file's digest when it could be taken on the way.
Result<std::optional<std::string>> chunked(const Context& ctx, net::Client& http, const std::string& url,
                                           platform::NewFile& part, int64_t size, const std::string& label) {
  TRY(part.file().setLength(size));

  const int64_t chunk = std::max<int64_t>(size / 8, kMinChunk);
  std::vector<Span> spans;
  for (int64_t off = 0; off < size; off += chunk) spans.push_back({off, std::min(off + chunk - 1, size - 1)});

  // Cancelled by the first failing range, so the others stop at once.
  Context rangeCtx = ctx.withCancel();
  std::atomic<int64_t> counter{0};
  std::optional<Error> firstError;
  std::mutex errorMutex;
  std::optional<std::string> digest;
  {
    ProgressTask ticker(ctx, label, counter, size);
    RunningDigest running(part.file(), spans, size);
    // At most kMaxRanges ranges in flight; each worker takes the next range
    // in file order when its previous one ends.
    std::atomic<size_t> next{0};
    auto worker = [&] {
      for (;;) {
        size_t i = next.fetch_add(1);
        if (i >= spans.size()) return;
        auto r = fetchRange(rangeCtx, http, url, part.file(), spans[i].first, spans[i].last, size, counter,
                            [&running, i](int64_t end) { running.wrote(i, end); });
        running.ended(i);
        if (!r) {
          running.stop();
          std::lock_guard g(errorMutex);
          if (!firstError) firstError = std::move(r).error();
          rangeCtx.cancel();
        }
      }
    };
    size_t workers = std::min<size_t>(spans.size(), kMaxRanges);
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (size_t w = 0; w < workers; ++w) pool.emplace_back(worker);
    pool.clear();  // joins every range before anything else looks at the file
    rangeCtx.cancel();
    ticker.finish();
    if (!firstError) digest = running.result();
  }
  // A failed transfer leaves nothing: the next one starts from the beginning.
  if (firstError) return fail(std::move(*firstError));
  return digest;
}

// The whole body as one stream into the part file, created when the reply
// is known to be a success.
Result<void> singleStream(const Context& ctx, net::Client& http, const std::string& url, const std::string& dest,
                          std::optional<platform::NewFile>& part, int64_t size, const std::string& label) {
  std::atomic<int64_t> counter{0};
  std::optional<ProgressTask> ticker;

  net::Request req;
  req.url = url;
  req.receiveBuffer = kRangeBuffer;
  net::BodySink sink;
  sink.onResponse = [&](const net::Response& r) -> Result<void> {
    if (r.status >= 300) return fail("GET " + url + ": status " + std::to_string(r.status));
    part.emplace(TRY(platform::NewFile::create(dest, 0666)));
    ticker.emplace(ctx, label, counter, size);
    return {};
  };
  // The counting writer: what the file took is counted, also when a write
  // fails part way.
  sink.onData = [&](std::string_view block) -> Result<void> {
    // A known size bounds what is written, as for ranges.
    if (size > 0 && counter.load(std::memory_order_relaxed) + static_cast<int64_t>(block.size()) > size)
      return fail("GET " + url + ": server sent more than the " + std::to_string(size) + " bytes expected");
    size_t n = 0;
    auto outcome = part->file().write(block, &n);
    counter.fetch_add(static_cast<int64_t>(n), std::memory_order_relaxed);
    return outcome;
  };
  auto copied = http.stream(ctx, req, sink);
  ticker.reset();
  if (!copied) return fail(std::move(copied).error());
  if (!part) {
    // No body callback ran (an empty reply): the part file is made all the same.
    if (auto r = sink.onResponse(*copied); !r) return r;
  }
  return {};
}

}  // namespace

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
  // Held from the digest check to the rename: a second transfer of this
  // destination waits here and then finds the file good.
  auto held = TRY(locks_->acquire(ctx, dest));

  // Reading a large file for its digest takes seconds; a cancel cuts it short.
  if (verifyHash(dest, file.SHA256, ctx.stopToken()).match) {
    ctx.emit(events::kDownloadDone, events::DonePayload{file.Path});
    return {};
  }
  TRY(ctx.err());

  auto slash = dest.find_last_of(platform::kSeparator);
  if (slash != std::string::npos && slash > 0) {
    if (auto r = platform::mkdirAll(dest.substr(0, slash), 0755); !r) return failWrap("mkdir", std::move(r).error());
  }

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

  // The bytes go to a sibling of the destination, which becomes the
  // destination only once its digest is right: the final name never holds a
  // wrong or partial file, not even for a moment a kill could make last. A
  // failed transfer leaves nothing (the sibling goes with `part`).
  std::optional<platform::NewFile> part;
  std::optional<std::string> digest;
  if (probe.ranges && size >= kMinChunk) {
    part.emplace(TRY(platform::NewFile::create(dest, 0644)));
    digest = TRY(chunked(ctx, *http_, file.URL, *part, size, file.Path));
  } else {
    TRY(singleStream(ctx, *http_, file.URL, dest, part, size, file.Path));
  }

  HashCheck check;
  if (digest) {
    check.digest = *digest;
    check.match = *digest == file.SHA256;
  } else {
    check = verifyHash(part->path(), file.SHA256);
  }
  if (!check.match) {
    part->discard();
    // A wrong copy must not pass for the realm's file on the next start.
    (void)platform::remove(dest);
    return fail(file.Path + ": sha256 mismatch (got " + check.digest + ", want " + file.SHA256 + ")");
  }
  TRY(part->commit());
  ctx.emit(events::kDownloadDone, events::DonePayload{file.Path});
  return {};
}

}  // namespace taldrove::downloader
