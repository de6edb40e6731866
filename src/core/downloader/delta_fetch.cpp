/*
 * Fetches byte ranges into memory, checking each answer's headers before taking its body and the
 * body's length after it. A single range goes straight through fetchInto and may come back shorter
 * at the end of the file. Many ranges go to a pool of threads that draw indexes from a shared
 * counter and must each arrive whole. The first error cancels a child context, which stops the
 * other workers but leaves the caller's context alone.
 */
#include "core/downloader/delta_fetch.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "core/downloader/connections.h"
#include "core/downloader/downloader.h"
#include "core/error/kind.h"

namespace taldrove::downloader {

namespace {

// How many bytes from r.first the answer `resp` may carry, or an error.
Result<int64_t> answeredLength(const std::string& url, const net::Response& resp, ByteRange r) {
  // A 200 would carry the whole file from byte 0, which must not be taken for the range.
  if (resp.status != 206) return failKind(kHttpStatus, "GET " + url + ": status " + std::to_string(resp.status));
  auto cr = parseContentRange(resp.header("Content-Range").value_or(""));
  const std::string asked = rangeHeader(r);
  if (!cr || cr->bytes.first != r.first) return fail("GET " + url + ": answered another range than " + asked);
  if (cr->bytes.end == r.end) return r.size();
  // Shorter only where the file ends.
  if (cr->bytes.end < r.end && cr->total == cr->bytes.end) return cr->bytes.size();
  return fail("GET " + url + ": answered another range than " + asked);
}

Result<FetchedRange> fetchInto(const Context& ctx, const Downloader& dl, const std::string& url, ByteRange r,
                               std::atomic<int64_t>& received) {
  FetchedRange out;
  out.first = r.first;
  int64_t want = 0;
  net::Request req = rangeRequest(url, r);
  net::BodySink sink;
  sink.onResponse = [&](const net::Response& resp) -> Result<void> {
    want = TRY(answeredLength(url, resp, r));
    out.valid = Validator::of(resp);
    out.body.reserve(static_cast<size_t>(want));
    return {};
  };
  sink.onData = [&](std::string_view block) -> Result<void> {
    // Checked before appending, so an overlong reply cannot grow the buffer past `want`. Until the
    // headers are accepted `want` is 0, and any data is refused.
    if (static_cast<int64_t>(out.body.size() + block.size()) > want)
      return fail("GET " + url + ": more bytes than the range asked for");
    out.body.append(block);
    // Counted as it arrives, so bytes of a request that later fails stay in the total.
    received.fetch_add(static_cast<int64_t>(block.size()), std::memory_order_relaxed);
    return {};
  };
  // A place of the shared bound for as long as the reply lasts, and only then.
  auto held = TRY(dl.connections().acquire(ctx));
  // On an error the early return destroys `held`, which gives the place back as well.
  TRY(dl.httpClient().stream(ctx, req, sink));
  held.release();
  if (static_cast<int64_t>(out.body.size()) != want) return fail("GET " + url + ": range cut short");
  return out;
}

}  // namespace

Result<FetchedRange> fetchOneRange(const Context& ctx, const Downloader& dl, const std::string& url, ByteRange r,
                                   std::atomic<int64_t>& received) {
  // Must come before the request is built, because the header names the byte at end - 1.
  if (r.end <= r.first) return fail("GET " + url + ": empty range");
  return fetchInto(ctx, dl, url, r, received);
}

Result<void> fetchRanges(const Context& ctx, const Downloader& dl, const std::string& url,
                         const std::vector<ByteRange>& ranges, std::atomic<int64_t>& received,
                         const std::function<Result<void>(size_t index, std::string_view body)>& onBody) {
  if (ranges.empty()) return {};
  Context rangeCtx = ctx.withCancel();
  std::optional<Error> firstError;
  std::mutex errorMutex;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (;;) {
      // Each index is handed out once, so no two workers fetch the same range.
      size_t i = next.fetch_add(1);
      if (i >= ranges.size() || rangeCtx.done()) return;
      const ByteRange& r = ranges[i];
      // Twice the range: its body and what it decodes to.
      auto held = dl.deltaMemory().take(rangeCtx, 2 * r.size());
      Result<void> done;
      if (!held) {
        done = fail(held.error());
      } else if (auto got = fetchInto(rangeCtx, dl, url, r, received); !got) {
        done = fail(std::move(got).error());
      } else if (static_cast<int64_t>(got->body.size()) != r.size()) {
        // fetchInto lets a range end early with the file, but here a short body would leave a gap,
        // so it is an error.
        done = fail("GET " + url + ": range cut short");
      } else {
        done = onBody(i, got->body);
      }
      if (held) held->release();
      if (!done) {
        std::lock_guard g(errorMutex);
        // Stored before the cancel below, so the cancellation errors it causes in other workers
        // cannot replace the real cause.
        if (!firstError) firstError = std::move(done).error();
        rangeCtx.cancel();
        return;
      }
    }
  };
  {
    size_t workers = std::min<size_t>(ranges.size(), kMaxRanges);
    std::vector<std::jthread> pool;
    // Leaving this block joins the threads, so firstError can be read afterwards without the
    // mutex, and the locals they refer to are still alive.
    for (size_t w = 0; w < workers; ++w) pool.emplace_back(worker);
  }
  if (firstError) return fail(std::move(*firstError));
  // Workers that find the context done leave without an error. This reports the caller's cancel or
  // deadline, so skipped ranges do not pass for success.
  return ctx.err();
}

}  // namespace taldrove::downloader
