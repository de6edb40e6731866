#include "core/downloader/delta_zck.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/digest/file_digest.h"
#include "core/digest/sha256.h"
#include "core/downloader/delta_fetch.h"
#include "core/downloader/delta_local.h"
#include "core/downloader/downloader.h"
#include "core/downloader/part_file.h"
#include "core/downloader/progress.h"
#include "core/downloader/resume.h"
#include "core/downloader/zck_handle.h"
#include "core/downloader/zck_header.h"
#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"

namespace taldrove::downloader {

namespace {

// Neighbouring missing chunks are fetched in one range of at most this size.
constexpr int64_t kMaxSpan = int64_t{4} * 1024 * 1024;
// The part file's record is written at most this often while chunks arrive.
constexpr auto kRecordEvery = std::chrono::seconds(1);

// What each delta that did not finish learnt of its header (the bytes, or
// why there were none), by the .zck's address, so that the whole download
// that follows it keeps the header without asking for it again. Deltas run
// side by side, so each has its own entry; the whole download takes it out.
struct LearntHeader {
  int64_t size = 0;
  std::string bytes;
  std::string failure;
};
struct LearntHeaders {
  std::mutex m;
  std::map<std::string, LearntHeader> byUrl;
};
LearntHeaders& learntHeaders() {
  static LearntHeaders h;
  return h;
}
void remember(const std::string& url, int64_t size, std::string bytes, std::string failure) {
  auto& learnt = learntHeaders();
  std::lock_guard g(learnt.m);
  learnt.byUrl[url] = LearntHeader{size, std::move(bytes), std::move(failure)};
}
void forget(const std::string& url) {
  auto& learnt = learntHeaders();
  std::lock_guard g(learnt.m);
  learnt.byUrl.erase(url);
}

// Which bytes of the part file are chunks written and checked, as merged
// ranges: the record stays as small as the number of gaps, and is written at
// most once a second (and at the end), never after every chunk.
class DeltaRecord {
 public:
  DeltaRecord(std::string key, PartRecord base) : key_(std::move(key)), rec_(std::move(base)) {}
  // Whatever way the delta ends, what it wrote is kept for the next attempt.
  ~DeltaRecord() { save(); }
  DeltaRecord(const DeltaRecord&) = delete;
  DeltaRecord& operator=(const DeltaRecord&) = delete;

  void add(int64_t first, int64_t end) {
    std::lock_guard g(m_);
    auto& done = rec_.done;
    auto it = std::lower_bound(done.begin(), done.end(), first,
                               [](const ByteRange& r, int64_t at) { return r.end < at; });
    // Merge with every range that touches [first, end).
    auto last = it;
    while (last != done.end() && last->first <= end) {
      first = std::min(first, last->first);
      end = std::max(end, last->end);
      ++last;
    }
    it = done.erase(it, last);
    done.insert(it, ByteRange{first, end});
    dirty_ = true;
    if (std::chrono::steady_clock::now() - saved_ >= kRecordEvery) saveLocked();
  }
  void save() {
    std::lock_guard g(m_);
    if (dirty_) saveLocked();
  }
  size_t ranges() {
    std::lock_guard g(m_);
    return rec_.done.size();
  }

 private:
  // A record that cannot be written costs only the resume.
  void saveLocked() {
    dirty_ = false;
    saved_ = std::chrono::steady_clock::now();
    if (!rec_.valid.ifRange().empty()) (void)saveRecord(key_, rec_);
  }

  std::mutex m_;
  std::string key_;
  PartRecord rec_;
  bool dirty_ = false;
  std::chrono::steady_clock::time_point saved_{};
};

// Consecutive missing chunks whose stored bytes follow each other, as one
// range of the .zck.
struct Span {
  size_t firstChunk = 0, endChunk = 0;  // chunk indexes [firstChunk, endChunk)
  ByteRange bytes;                      // of the .zck
};

std::vector<Span> missingSpans(const ZckHeader& h, const std::vector<bool>& have) {
  std::vector<Span> spans;
  for (size_t i = 0; i < h.chunks.size(); ++i) {
    if (have[i]) continue;
    const ZChunk& c = h.chunks[i];
    if (!spans.empty()) {
      Span& s = spans.back();
      if (s.endChunk == i && s.bytes.end == c.start && c.start + c.stored - s.bytes.first <= kMaxSpan) {
        s.endChunk = i + 1;
        s.bytes.end = c.start + c.stored;
        continue;
      }
    }
    spans.push_back({i, i + 1, {c.start, c.start + c.stored}});
  }
  return spans;
}

// The new version's part file, into which chunks are written wherever they
// come from.
struct Assembly {
  const ZckHeader& header;
  platform::File& part;
  DeltaRecord& record;

  Result<void> put(size_t i, std::string_view bytes) {
    const ZChunk& c = header.chunks[i];
    TRY(part.writeAt(bytes, c.offset));
    record.add(c.offset, c.end());
    return {};
  }
  Result<std::string> decodeAndPut(size_t i, std::string_view stored) {
    std::string bytes = TRY(decodeChunk(header.hash, stored, header.chunks[i]));
    TRY(put(i, bytes));
    return bytes;
  }
};

// Chunks an earlier, stopped attempt wrote, each checked again: the part
// file is only the launcher's own scratch, not trusted. Chunks whose
// content cannot be checked (compressed, without uncompressed digests) are
// fetched again.
Result<int64_t> resumedChunks(const Context& ctx, const ZckHeader& h, const PartRecord& earlier, Assembly& out,
                              std::vector<bool>& have) {
  int64_t resumed = 0;
  std::string buf;
  for (size_t i = 0; i < h.chunks.size(); ++i) {
    const ZChunk& c = h.chunks[i];
    if (earlier.doneFrom(c.offset) < c.end() || c.contentDigest().empty()) continue;
    TRY(ctx.err());
    buf.resize(static_cast<size_t>(c.size));
    if (TRY(out.part.readAt(buf.data(), buf.size(), c.offset)) != buf.size()) continue;
    if (TRY(chunkDigest(h.hash, buf)) != c.contentDigest()) continue;
    have[i] = true;
    out.record.add(c.offset, c.end());
    resumed += c.size;
  }
  return resumed;
}

// The local file's chunks: by the header kept for its version where there is
// one that fits, else by reading the file where they should be.
Result<void> findLocal(const Context& ctx, const ZckHeader& h, const std::string& dest, const DeltaOptions& opts,
                       double wholeSeconds, Assembly& out, std::vector<bool>& have, DeltaResult& result,
                       const FetchChunk& fetch) {
  auto in = TRY(platform::File::open(dest));
  LocalFile local{in, TRY(in.length())};
  auto reuse = [&](size_t i, std::string_view bytes) -> Result<void> {
    TRY(out.put(i, bytes));
    result.reused += static_cast<int64_t>(bytes.size());
    return {};
  };
  if (!opts.localHeader.empty()) {
    if (auto kept = readZckHeaderFile(opts.localHeader)) {
      if (auto mismatched = findByKeptHeader(ctx, h, *kept, local, have, reuse); mismatched)
        result.keptHeader = *mismatched == 0;
      else if (ctx.done())
        return ctx.err();
    }
  }
  if (result.keptHeader) return {};
  TRY(findByContent(ctx, h, local, have, ScanLimits{wholeSeconds}, reuse, fetch));
  return {};
}

// Checks the assembled file against the signed manifest's digest and puts
// it in place.
Result<void> finish(const Context& ctx, const manifest::File& file, platform::File& part, const std::string& key,
                    const std::string& target) {
  digest::Sha256 sha;
  TRY(digest::feedFile(sha, part, ctx));
  std::string got = TRY(sha.finishHex());
  if (got != file.sha256) {
    // Wrong bytes are not worth resuming.
    dropPart(key);
    return failKind(kDigestMismatch, file.path + ": assembled file has sha256 " + got + ", want " + file.sha256);
  }
  TRY(part.close());
  TRY(platform::rename(partPath(key), target));
  (void)platform::remove(recordPath(key));
  return {};
}

}  // namespace

std::string deltaKey(const std::string& dest) { return dest + ".delta"; }

Result<std::string> fetchZckHeader(const Context& ctx, const Downloader& dl, const manifest::File& file,
                                   const std::string& dest) {
  if (file.url.find_first_of("?#") != std::string::npos) return fail("no zchunk address for " + file.url);
  const std::string url = file.url + ".zck";
  {
    // Fetched a moment ago by a delta that did not finish.
    auto& learnt = learntHeaders();
    std::lock_guard g(learnt.m);
    if (auto it = learnt.byUrl.find(url); it != learnt.byUrl.end()) {
      LearntHeader h = std::move(it->second);
      learnt.byUrl.erase(it);
      if (h.size == file.size) {
        if (h.bytes.empty()) return fail(std::move(h.failure));
        return std::move(h.bytes);
      }
    }
  }
  zck_set_log_level(ZCK_LOG_NONE);
  std::atomic<int64_t> fetched{0};
  ZckHeader h = TRY(fetchZckHeaderOf(ctx, dl, url, file.size, dest, fetched));
  if (h.total() != file.size) return fail(url + " describes another version");
  return std::move(h.bytes);
}

void dropDeltaPart(const std::string& dest) { dropPart(deltaKey(dest)); }

void forgetLearntHeader(const manifest::File& file) { forget(file.url + ".zck"); }

Result<DeltaResult> deltaDownload(const Context& ctx, const Downloader& dl, const manifest::File& file,
                                  const std::string& dest, int index, int ofTotal, const DeltaOptions& opts) {
  // An address with a query or fragment has no plain "<url>.zck".
  if (file.url.find_first_of("?#") != std::string::npos) return fail("no zchunk address for " + file.url);
  const std::string url = file.url + ".zck";
  zck_set_log_level(ZCK_LOG_NONE);

  events::StartPayload start;
  start.file = file.path;
  start.totalSize = file.size;
  start.index = index;
  start.ofTotal = ofTotal;
  ctx.emit(events::kDownloadStart, start);

  std::atomic<int64_t> fetched{0};
  const auto asked = std::chrono::steady_clock::now();
  auto fetchedHeader = fetchZckHeaderOf(ctx, dl, url, file.size, dest, fetched);
  if (!fetchedHeader) {
    if (!ctx.done()) remember(url, file.size, "", fetchedHeader.error().message());
    return fail(std::move(fetchedHeader).error());
  }
  ZckHeader header = std::move(*fetchedHeader);
  // The speed of that first answer stands for the whole file's.
  const double headerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  const double wholeSeconds = headerSeconds > 0
                                  ? static_cast<double>(file.size) * headerSeconds / static_cast<double>(fetched.load())
                                  : 0;
  const int64_t total = header.total();
  if (file.size > 0 && total != file.size) {
    std::string why = url + ": describes " + std::to_string(total) + " bytes, the manifest " +
                      std::to_string(file.size);
    remember(url, file.size, "", why);
    return fail(std::move(why));
  }
  remember(url, total, header.bytes, "");

  // The new file is assembled in a part file of its own beside its target,
  // with a record of the chunks written so far: a delta that is stopped keeps
  // them for the next attempt. Its name differs from a whole download's part
  // file, so neither path throws away the other's work.
  const std::string& target = opts.output.empty() ? dest : opts.output;
  const std::string key = deltaKey(target);
  auto earlier = takeResumable(key, url, total, header.valid);
  platform::File part = earlier ? TRY(platform::File::openPart(partPath(key))) : TRY(freshPart(key, total));
  DeltaRecord record(key, PartRecord{url, total, header.valid, {}});
  Assembly out{header, part, record};

  DeltaResult result;
  std::vector<bool> have(header.chunks.size());
  if (earlier) result.resumed = TRY(resumedChunks(ctx, header, *earlier, out, have));

  // One chunk fetched ahead of the others, while the local file is searched.
  auto fetchChunk = [&](size_t i) -> Result<std::string> {
    const ZChunk& c = header.chunks[i];
    if (have[i]) {
      // Written and checked already (resumed).
      std::string bytes(static_cast<size_t>(c.size), '\0');
      if (TRY(part.readAt(bytes.data(), bytes.size(), c.offset)) == bytes.size()) return bytes;
    }
    if (auto inTail = header.storedInTail(c)) return out.decodeAndPut(i, *inTail);
    auto got = TRY(fetchOneRange(ctx, dl, url, {c.start, c.start + c.stored}, fetched));
    if (static_cast<int64_t>(got.body.size()) != c.stored) return fail("GET " + url + ": range cut short");
    return out.decodeAndPut(i, got.body);
  };
  TRY(findLocal(ctx, header, dest, opts, wholeSeconds, out, have, result, fetchChunk));
  // Chunks that came with the header need no request.
  for (size_t i = 0; i < header.chunks.size(); ++i) {
    if (have[i]) continue;
    if (auto inTail = header.storedInTail(header.chunks[i])) {
      TRY(out.decodeAndPut(i, *inTail));
      have[i] = true;
    }
  }
  record.save();

  // The missing chunks, in parallel ranges; the first failure stops the rest.
  const auto spans = missingSpans(header, have);
  int64_t needed = fetched.load();
  std::vector<ByteRange> ranges;
  for (const auto& s : spans) {
    ranges.push_back(s.bytes);
    needed += s.bytes.end - s.bytes.first;
  }
  Result<void> got;
  {
    ProgressTask ticker(ctx, file.path, fetched, needed);
    got = fetchRanges(ctx, dl, url, ranges, fetched, [&](size_t k, std::string_view body) -> Result<void> {
      const Span& s = spans[k];
      for (size_t i = s.firstChunk; i < s.endChunk; ++i) {
        const ZChunk& c = header.chunks[i];
        TRY(out.decodeAndPut(i,
                             body.substr(static_cast<size_t>(c.start - s.bytes.first), static_cast<size_t>(c.stored))));
      }
      return {};
    });
    ticker.finish();
  }
  // The part file and its record stay for the next attempt.
  record.save();
  TRY(std::move(got));

  // The signed manifest's digest is the only one that counts.
  TRY(finish(ctx, file, part, key, target));
  forget(url);
  result.fetched = fetched.load();
  result.header = std::move(header.bytes);
  return result;
}

}  // namespace taldrove::downloader
