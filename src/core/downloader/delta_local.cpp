#include "core/downloader/delta_local.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <unordered_map>

namespace taldrove::downloader {

namespace {

// The last bytes of a fetched chunk that are looked for in the local file.
constexpr int64_t kAnchor = 64;
// How far from where they were they are looked for, either way: bytes
// inserted or removed in one place up to this much are followed.
constexpr int64_t kAnchorReach = int64_t{4} * 1024 * 1024;
// Chunks fetched early per file, each one round trip before the scan goes on;
// after this many in a row that were not found locally, no more are.
constexpr int kMaxAnchors = 32;
constexpr int kMaxFruitless = 8;
// Shifts tried on each chunk, the latest first.
constexpr size_t kShifts = 4;
// The scan judges whether it pays after this much of the file, and again
// after every further kJudgeEvery.
constexpr int64_t kJudgeAfter = int64_t{64} * 1024 * 1024;
constexpr int64_t kJudgeEvery = int64_t{32} * 1024 * 1024;

// Reads exactly `size` bytes at `offset`; false when the file ends first.
Result<bool> readExact(const platform::File& in, std::string& buf, int64_t size, int64_t offset) {
  buf.resize(static_cast<size_t>(size));
  size_t got = 0;
  while (got < buf.size()) {
    size_t n = TRY(in.readAt(buf.data() + got, buf.size() - got, offset + static_cast<int64_t>(got)));
    if (n == 0) return false;
    got += n;
  }
  return true;
}

}  // namespace

Result<int> findByKeptHeader(const Context& ctx, const ZckHeader& want, const ZckHeader& kept, LocalFile local,
                             std::vector<bool>& have, const FoundChunk& found) {
  if (kept.total() != local.size) return fail("the kept header describes another version of the file");
  if (kept.hash != want.hash) return fail("the kept header has another chunk digest type");
  // Chunks are the same content when their uncompressed digests are the
  // same, or, without those, when their stored bytes are (libzck's own rule).
  std::unordered_map<std::string_view, const ZChunk*> byContent, byStored;
  for (const auto& k : kept.chunks) {
    if (!k.contentDigest().empty()) byContent.emplace(k.contentDigest(), &k);
    byStored.emplace(k.storedDigest, &k);
  }
  int mismatched = 0;
  std::string buf;
  for (size_t i = 0; i < want.chunks.size(); ++i) {
    if (have[i]) continue;
    TRY(ctx.err());
    const ZChunk& c = want.chunks[i];
    const ZChunk* k = nullptr;
    if (!c.contentDigest().empty()) {
      if (auto it = byContent.find(c.contentDigest()); it != byContent.end()) k = it->second;
    }
    if (!k) {
      if (auto it = byStored.find(c.storedDigest); it != byStored.end()) k = it->second;
    }
    if (!k || k->size != c.size) continue;
    // Checked where a digest of the bytes is known; otherwise the whole
    // file's digest at the end decides.
    if (!TRY(readExact(local.file, buf, c.size, k->offset)) ||
        (!c.contentDigest().empty() && TRY(chunkDigest(want.hash, buf)) != c.contentDigest())) {
      ++mismatched;
      continue;
    }
    TRY(found(i, buf));
    have[i] = true;
  }
  return mismatched;
}

Result<ScanResult> findByContent(const Context& ctx, const ZckHeader& want, LocalFile local, std::vector<bool>& have,
                                 const ScanLimits& limits, const FoundChunk& found, const FetchChunk& fetch) {
  const auto& chunks = want.chunks;
  ScanResult out;
  // Local offset minus new offset, the latest first.
  std::array<int64_t, kShifts> shifts{};
  size_t shiftCount = 1;
  auto promote = [&](int64_t shift) {
    auto k = static_cast<size_t>(
        std::find(shifts.begin(), shifts.begin() + static_cast<std::ptrdiff_t>(shiftCount), shift) - shifts.begin());
    if (k == shiftCount) {
      if (shiftCount < kShifts) ++shiftCount;
      k = shiftCount - 1;
    }
    for (; k > 0; --k) shifts[k] = shifts[k - 1];
    shifts[0] = shift;
  };
  std::string buf, window;

  auto tryAt = [&](size_t i) -> Result<bool> {
    const ZChunk& c = chunks[i];
    for (size_t k = 0; k < shiftCount; ++k) {
      const int64_t shift = shifts[k];
      const int64_t at = c.offset + shift;
      if (at < 0 || at + c.size > local.size) continue;
      if (!TRY(readExact(local.file, buf, c.size, at))) continue;
      if (TRY(chunkDigest(want.hash, buf)) != c.contentDigest()) continue;
      TRY(found(i, buf));
      have[i] = true;
      out.found += c.size;
      promote(shift);
      return true;
    }
    return false;
  };

  // Fetches chunk j and looks for its last bytes in the local file; true
  // when they show a new shift (now the first one tried).
  auto learnShift = [&](size_t j) -> Result<bool> {
    ++out.anchors;
    const std::string bytes = TRY(fetch(j));
    have[j] = true;
    const ZChunk& c = chunks[j];
    if (static_cast<int64_t>(bytes.size()) < kAnchor) return false;
    const std::string_view anchor = std::string_view(bytes).substr(bytes.size() - kAnchor);
    const int64_t expected = c.end() - kAnchor + shifts[0];
    const int64_t from = std::clamp<int64_t>(expected - kAnchorReach, 0, local.size);
    const int64_t to = std::clamp<int64_t>(expected + kAnchor + kAnchorReach, 0, local.size);
    if (to - from < kAnchor) return false;
    window.resize(static_cast<size_t>(to - from));
    if (!TRY(readExact(local.file, window, to - from, from))) return false;
    // Of several places that hold the same bytes, the nearest.
    const std::boyer_moore_horspool_searcher searcher(anchor.begin(), anchor.end());
    int64_t best = -1;
    for (auto it = window.cbegin();;) {
      auto [hit, hitEnd] = searcher(it, window.cend());
      if (hit == window.cend()) break;
      const int64_t at = from + (hit - window.cbegin());
      if (best < 0 || std::llabs(at - expected) < std::llabs(best - expected)) best = at;
      it = hit + 1;
    }
    if (best < 0) return false;
    const int64_t shift = best - (c.end() - kAnchor);
    promote(shift);
    return true;
  };

  const auto started = std::chrono::steady_clock::now();
  int64_t covered = 0;  // bytes of the new version in hand so far
  int64_t nextJudge = kJudgeAfter;
  const bool matchable = std::any_of(chunks.begin(), chunks.end(),
                                     [](const ZChunk& c) { return !c.contentDigest().empty(); });
  if (!matchable && std::find(have.begin(), have.end(), false) != have.end())
    return fail("the zchunk file has no digests of uncompressed chunks to find local ones by");
  size_t runStart = 0;
  int runLength = 0;  // chunks missed in a row
  int fruitless = 0;  // chunks fetched early in a row whose bytes were not found
  for (size_t i = 0; i < chunks.size(); ++i) {
    TRY(ctx.err());
    const ZChunk& c = chunks[i];
    if (!have[i] && !c.contentDigest().empty()) {
      bool hit = TRY(tryAt(i));
      if (!hit) {
        if (runLength++ == 0) runStart = i;
        // Content may have moved: learn from the first chunk of the run,
        // and once more from a later one when the first was all new bytes.
        const size_t j = runLength == 2 ? runStart : i - 1;
        if ((runLength == 2 || runLength == 16) && out.anchors < kMaxAnchors && fruitless < kMaxFruitless) {
          if (TRY(learnShift(j))) {
            fruitless = 0;
            hit = TRY(tryAt(i));
          } else {
            ++fruitless;
          }
        }
      }
      if (hit) runLength = 0;
    }
    if (have[i]) covered += c.size;
    if (c.end() >= nextJudge && i + 1 < chunks.size()) {
      nextJudge = c.end() + kJudgeEvery;
      if (covered < c.end() / 8) return fail("the local file shares too little with the new version");
      const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      const double wholeRead = spent * static_cast<double>(want.total()) / static_cast<double>(c.end());
      if (limits.wholeSeconds > 0 && wholeRead > limits.wholeSeconds / 2)
        return fail("reading the local file would take longer than downloading the new version");
    }
  }
  // Ranges for most of a file cost more than one stream of all of it.
  if (covered < want.total() / 8) return fail("the local file shares too little with the new version");
  return out;
}

}  // namespace taldrove::downloader
