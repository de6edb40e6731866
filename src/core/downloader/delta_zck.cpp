#include "core/downloader/delta_zck.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/digest/file_digest.h"
#include "core/digest/sha256.h"
#include "core/downloader/downloader.h"
#include "core/downloader/progress.h"
#include "core/downloader/resume.h"
#include "core/downloader/zck_handle.h"
#include "core/error/kind.h"
#include "core/events/payloads.h"
#include "core/platform/file.h"
#include "core/platform/fs.h"

namespace taldrove::downloader {

namespace {

// The first request for the header: the lead and, for most files, the whole
// index of chunks.
constexpr int64_t kHeaderProbe = int64_t{64} * 1024;
// A header larger than this is no header of a patch file (a 4 GiB file in
// 32 KiB chunks has about 10 MiB of index).
constexpr int64_t kMaxHeader = int64_t{64} * 1024 * 1024;
// Neighbouring missing chunks are fetched in one range of at most this size.
constexpr int64_t kMaxSpan = int64_t{8} * 1024 * 1024;
constexpr size_t kReadBuffer = 1 << 20;
// No chunk of the operator's tool comes near this; a header that claims more
// is not believed (each chunk is held in memory while it is checked).
constexpr int64_t kMaxChunk = int64_t{64} * 1024 * 1024;

struct Chunk {
  std::string digest;  // SHA-256 of the uncompressed bytes, hexadecimal
  int64_t size = 0;    // uncompressed
  int64_t start = 0;   // of the stored (maybe compressed) bytes in the .zck
  int64_t stored = 0;  // length of the stored bytes
  int64_t offset = 0;  // in the assembled file
};

// The chunks of a zchunk context, in order, without the empty dictionary chunk.
Result<std::vector<Chunk>> chunksOf(zckCtx* z, const std::string& what) {
  if (zck_get_chunk_hash_type(z) != ZCK_HASH_SHA256) return fail(what + ": chunk digests are not SHA-256");
  std::vector<Chunk> out;
  int64_t offset = 0;
  for (zckChunk* c = zck_get_first_chunk(z); c; c = zck_get_next_chunk(c)) {
    Chunk k;
    k.size = zck_get_chunk_size(c);
    k.start = zck_get_chunk_start(c);
    k.stored = zck_get_chunk_comp_size(c);
    if (k.size < 0 || k.start < 0 || k.stored < 0 || k.size > kMaxChunk || k.stored > kMaxChunk)
      return fail(what + ": damaged chunk index");
    if (zck_get_chunk_number(c) == 0) {
      // A compression dictionary would be needed to read every other chunk.
      if (k.size != 0) return fail(what + ": chunks need a dictionary");
      continue;
    }
    char* d = zck_get_chunk_digest_uncompressed(c);
    if (!d) return fail(what + ": no digests of uncompressed chunks");
    k.digest = d;
    std::free(d);
    k.offset = offset;
    offset += k.size;
    out.push_back(std::move(k));
  }
  return out;
}

// The header of "<url>.zck", read through a sibling of `dest` that libzck
// reads from; the sibling is removed again.
struct Header {
  std::vector<Chunk> chunks;
  int64_t length = 0;
  std::string bytes;  // lead and header as the .zck holds them
  Validator valid;    // of the .zck
};

Result<net::Response> getRange(const Context& ctx, net::Client& http, const std::string& url, int64_t first,
                               int64_t last) {
  net::Request req;
  req.url = url;
  req.headers.emplace_back("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
  auto resp = TRY(http.fetch(ctx, req, static_cast<size_t>(last - first + 1)));
  if (resp.status != 206) return failKind(kHttpStatus, "GET " + url + ": status " + std::to_string(resp.status));
  return resp;
}

// The chunks a header file holds, read by libzck from `in` (which holds the
// lead and header only); libzck checks the header against its digest.
Result<std::vector<Chunk>> readHeader(const platform::File& in, const std::string& what) {
  Zck z(zck_create());
  if (!z) return fail("zck_create failed");
  if (!zck_init_adv_read(z.get(), in.descriptor()) || !zck_read_lead(z.get()) || !zck_read_header(z.get()))
    return fail(zckError(what, z.get()));
  return chunksOf(z.get(), what);
}

Result<Header> fetchHeader(const Context& ctx, net::Client& http, const std::string& url, const std::string& dest,
                           std::atomic<int64_t>& fetched) {
  auto first = TRY(getRange(ctx, http, url, 0, kHeaderProbe - 1));
  Header h;
  h.valid = Validator::of(first);
  std::string head = std::move(first.body);
  fetched += static_cast<int64_t>(head.size());
  auto tmp = TRY(platform::NewFile::create(dest, 0644));
  TRY(tmp.file().writeAt(head, 0));
  auto in = TRY(platform::File::open(tmp.path()));

  Zck z(zck_create());
  if (!z) return fail("zck_create failed");
  if (!zck_init_adv_read(z.get(), in.descriptor()) || !zck_read_lead(z.get())) return fail(zckError(url, z.get()));
  int64_t length = zck_get_header_length(z.get());
  if (length <= 0 || length > kMaxHeader) return fail(url + ": header of " + std::to_string(length) + " bytes");
  if (length > static_cast<int64_t>(head.size())) {
    if (static_cast<int64_t>(head.size()) < kHeaderProbe) return fail(url + ": shorter than its header");
    std::string rest = TRY(getRange(ctx, http, url, kHeaderProbe, length - 1)).body;
    fetched += static_cast<int64_t>(rest.size());
    if (static_cast<int64_t>(rest.size()) != length - kHeaderProbe) return fail(url + ": header cut short");
    TRY(tmp.file().writeAt(rest, kHeaderProbe));
    head += rest;
  }
  // Reads the header and checks it against the digest in the lead.
  if (!zck_read_header(z.get())) return fail(zckError(url, z.get()));
  h.length = length;
  h.chunks = TRY(chunksOf(z.get(), url));
  head.resize(static_cast<size_t>(length));
  h.bytes = std::move(head);
  return h;
}

// The chunks of the local file, cut by the same rule the operator's tool
// uses: libzck writes them as a zchunk file (uncompressed) into a sibling
// that is removed again, and its index gives every chunk's digest.
Result<std::unordered_map<std::string, Chunk>> localChunks(const std::string& local, const std::string& dest) {
  auto tmp = TRY(platform::NewFile::create(dest, 0644));
  Zck z(zck_create());
  if (!z) return fail("zck_create failed");
  if (!zck_init_write(z.get(), tmp.file().descriptor()) || !zck_set_ioption(z.get(), ZCK_COMP_TYPE, ZCK_COMP_NONE) ||
      !zck_set_ioption(z.get(), ZCK_HASH_CHUNK_TYPE, ZCK_HASH_SHA256) ||
      !zck_set_ioption(z.get(), ZCK_UNCOMP_HEADER, 1))
    return fail(zckError("chunk " + local, z.get()));
  auto in = TRY(platform::File::open(local));
  std::vector<char> buf(kReadBuffer);
  for (;;) {
    size_t n = TRY(in.read(buf.data(), buf.size()));
    if (n == 0) break;
    if (zck_write(z.get(), buf.data(), n) != static_cast<ssize_t>(n)) return fail(zckError("chunk " + local, z.get()));
  }
  if (!zck_close(z.get())) return fail(zckError("chunk " + local, z.get()));
  std::unordered_map<std::string, Chunk> out;
  for (auto& c : TRY(chunksOf(z.get(), local))) out.emplace(c.digest, std::move(c));
  return out;
}

// Whether `bytes` have the digest `want`; a digest that could not be taken
// matches nothing.
bool hasDigest(std::string_view bytes, std::string_view want) {
  auto got = digest::sha256Hex(bytes);
  return got && *got == want;
}

// The uncompressed bytes of a fetched chunk, or an error when they do not
// have the digest of the header. A chunk stored as it is and one compressed
// with zstd are told apart by the digest itself.
Result<std::string> decodeChunk(std::string_view stored, const Chunk& c) {
  if (static_cast<int64_t>(stored.size()) == c.size && hasDigest(stored, c.digest)) return std::string(stored);
  std::string out(static_cast<size_t>(c.size), '\0');
  size_t n = ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size());
  if (ZSTD_isError(n) || static_cast<int64_t>(n) != c.size || !hasDigest(out, c.digest))
    return failKind(kDigestMismatch, "chunk at " + std::to_string(c.offset) + " does not match its digest");
  return out;
}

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

// The chunks of the new version found at the same offset in the local file:
// one read and digest of the local file, where cutting it into chunks would
// write it out again. Patches that rewrite parts of a file in place keep most
// chunks where they were. Chunks already in hand are skipped.
Result<std::unordered_map<std::string, Chunk>> chunksInPlace(const std::string& local, const std::vector<Chunk>& chunks,
                                                             const std::vector<bool>& have, int64_t& matched) {
  auto in = TRY(platform::File::open(local));
  std::unordered_map<std::string, Chunk> out;
  std::string buf;
  matched = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const Chunk& c = chunks[i];
    if (have[i]) continue;
    if (!TRY(readExact(in, buf, c.size, c.offset))) break;  // the local file is shorter
    if (!hasDigest(buf, c.digest)) continue;
    out.emplace(c.digest, c);
    matched += c.size;
  }
  return out;
}

// The chunks of the local file by the header kept from when it was
// installed: what cutting it would give, without reading it.
Result<std::unordered_map<std::string, Chunk>> keptChunks(const std::string& headerPath, int64_t localSize) {
  auto in = TRY(platform::File::open(headerPath));
  auto chunks = TRY(readHeader(in, headerPath));
  int64_t total = chunks.empty() ? 0 : chunks.back().offset + chunks.back().size;
  if (total != localSize) return fail(headerPath + ": describes another version of the file");
  std::unordered_map<std::string, Chunk> out;
  for (auto& c : chunks) out.emplace(c.digest, std::move(c));
  return out;
}

struct Span {
  size_t first = 0;  // chunk indexes, inclusive
  size_t last = 0;
};

}  // namespace

std::string deltaKey(const std::string& dest) { return dest + ".delta"; }

Result<std::string> fetchZckHeader(const Context& ctx, net::Client& http, const manifest::File& file,
                                   const std::string& dest) {
  if (file.URL.find_first_of("?#") != std::string::npos) return fail("no zchunk address for " + file.URL);
  zck_set_log_level(ZCK_LOG_NONE);
  std::atomic<int64_t> fetched{0};
  Header h = TRY(fetchHeader(ctx, http, file.URL + ".zck", dest, fetched));
  int64_t total = h.chunks.empty() ? 0 : h.chunks.back().offset + h.chunks.back().size;
  if (total != file.Size) return fail(file.URL + ".zck describes another version");
  return std::move(h.bytes);
}

void dropDeltaPart(const std::string& dest) { dropPart(deltaKey(dest)); }

Result<DeltaResult> deltaDownload(const Context& ctx, net::Client& http, const manifest::File& file,
                                  const std::string& dest, int index, int ofTotal, const DeltaOptions& opts) {
  // An address with a query or fragment has no plain "<url>.zck".
  if (file.URL.find_first_of("?#") != std::string::npos) return fail("no zchunk address for " + file.URL);
  const std::string url = file.URL + ".zck";
  zck_set_log_level(ZCK_LOG_NONE);

  events::StartPayload start;
  start.File = file.Path;
  start.TotalSize = file.Size;
  start.Index = index;
  start.OfTotal = ofTotal;
  ctx.emit(events::kDownloadStart, start);

  std::atomic<int64_t> fetched{0};
  Header header = TRY(fetchHeader(ctx, http, url, dest, fetched));
  const auto& chunks = header.chunks;
  int64_t total = chunks.empty() ? 0 : chunks.back().offset + chunks.back().size;
  if (file.Size > 0 && total != file.Size)
    return fail(url + ": describes " + std::to_string(total) + " bytes, the manifest " + std::to_string(file.Size));

  // The new file is assembled in a part file of its own beside the
  // destination, with a record of the chunks written so far: a delta that is
  // stopped keeps them for the next attempt. Its name differs from a whole
  // download's part file, so neither path throws away the other's work.
  const std::string& target = opts.output.empty() ? dest : opts.output;
  const std::string key = deltaKey(target);
  auto resume = takeResumable(key, url, total, header.valid);
  platform::File part = resume ? TRY(platform::File::openPart(partPath(key))) : TRY(freshPart(key, total));
  PartRecord record{url, total, header.valid, {}};
  std::mutex recordMutex;
  // Only ever names chunks already written; a lost record costs only the resume.
  auto noteWritten = [&](int64_t first, int64_t end) {
    std::lock_guard g(recordMutex);
    record.Done.push_back({first, end});
    if (!record.Valid.ifRange().empty()) (void)saveRecord(key, record);
  };

  DeltaResult result;
  std::vector<bool> have(chunks.size());
  std::string buf;
  if (resume) {
    // Chunks an earlier attempt wrote, each checked again: the part file is
    // only the launcher's own scratch, not trusted.
    for (size_t i = 0; i < chunks.size(); ++i) {
      const Chunk& c = chunks[i];
      if (resume->doneFrom(c.offset) < c.offset + c.size) continue;
      if (!TRY(readExact(part, buf, c.size, c.offset)) || !hasDigest(buf, c.digest)) continue;
      have[i] = true;
      record.Done.push_back({c.offset, c.offset + c.size});
      result.resumed += c.size;
    }
  }

  // What the local file already holds, copied from it into the part file.
  // Chunks found by reading them were digested just now; those named by a
  // kept header are checked as they are copied. Gives how many failed that
  // check.
  auto copyLocal = [&](const std::unordered_map<std::string, Chunk>& local, bool check) -> Result<int> {
    auto in = TRY(platform::File::open(dest));
    int mismatched = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
      if (have[i]) continue;
      TRY(ctx.err());
      const Chunk& c = chunks[i];
      auto it = local.find(c.digest);
      if (it == local.end() || it->second.size != c.size) continue;
      if (!TRY(readExact(in, buf, c.size, it->second.offset)) || (check && !hasDigest(buf, c.digest))) {
        ++mismatched;
        continue;
      }
      TRY(part.writeAt(buf, c.offset));
      have[i] = true;
      record.Done.push_back({c.offset, c.offset + c.size});
      result.reused += c.size;
    }
    return mismatched;
  };

  // Where the local file holds the other chunks: by the header kept when it
  // was installed, else at their own offsets; when too few are there
  // (content moved), the local file is cut into chunks by content, which
  // finds them wherever they are. A kept header that proves not to describe
  // the local file is left for the same search.
  if (!opts.localHeader.empty()) {
    auto info = platform::fileInfo(dest);
    if (info) {
      if (auto kept = keptChunks(opts.localHeader, info->size)) result.keptHeader = TRY(copyLocal(*kept, true)) == 0;
    }
  }
  if (!result.keptHeader) {
    int64_t inPlace = 0;
    auto local = TRY(chunksInPlace(dest, chunks, have, inPlace));
    if (inPlace + result.resumed + result.reused < total - total / 10) local = TRY(localChunks(dest, dest));
    TRY(copyLocal(local, false));
  }
  if (!record.Valid.ifRange().empty()) (void)saveRecord(key, record);

  // Which chunks must be fetched, and how many bytes that is.
  int64_t needed = fetched.load();
  std::vector<Span> spans;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (have[i]) continue;
    const Chunk& c = chunks[i];
    needed += c.stored;
    if (!spans.empty()) {
      Span& s = spans.back();
      const Chunk& prev = chunks[s.last];
      const Chunk& head = chunks[s.first];
      if (s.last + 1 == i && prev.start + prev.stored == c.start && c.start + c.stored - head.start <= kMaxSpan) {
        s.last = i;
        continue;
      }
    }
    spans.push_back({i, i});
  }

  // The missing chunks, in parallel ranges; the first failure stops the rest.
  Context rangeCtx = ctx.withCancel();
  std::optional<Error> firstError;
  std::mutex errorMutex;
  {
    ProgressTask ticker(ctx, file.Path, fetched, needed);
    std::atomic<size_t> next{0};
    auto worker = [&] {
      for (;;) {
        size_t s = next.fetch_add(1);
        if (s >= spans.size()) return;
        const Chunk& head = chunks[spans[s].first];
        const Chunk& tail = chunks[spans[s].last];
        std::string body;
        net::Request req;
        req.url = url;
        req.receiveBuffer = kRangeBuffer;
        req.headers.emplace_back(
            "Range", "bytes=" + std::to_string(head.start) + "-" + std::to_string(tail.start + tail.stored - 1));
        const auto want = static_cast<size_t>(tail.start + tail.stored - head.start);
        net::BodySink sink;
        sink.onResponse = [&](const net::Response& r) -> Result<void> {
          if (r.status != 206) return failKind(kHttpStatus, "GET " + url + ": status " + std::to_string(r.status));
          body.reserve(want);
          return {};
        };
        sink.onData = [&](std::string_view block) -> Result<void> {
          if (body.size() + block.size() > want) return fail("GET " + url + ": more bytes than the range asked for");
          body.append(block);
          fetched.fetch_add(static_cast<int64_t>(block.size()), std::memory_order_relaxed);
          return {};
        };
        Result<void> r;
        if (auto streamed = http.stream(rangeCtx, req, sink); !streamed)
          r = fail(std::move(streamed).error());
        else if (body.size() != want)
          r = fail("GET " + url + ": range cut short");
        for (size_t i = spans[s].first; r && i <= spans[s].last; ++i) {
          const Chunk& c = chunks[i];
          auto bytes = decodeChunk(
              std::string_view(body).substr(static_cast<size_t>(c.start - head.start), static_cast<size_t>(c.stored)),
              c);
          r = bytes ? part.writeAt(*bytes, c.offset) : Result<void>(fail(std::move(bytes).error()));
        }
        if (r) noteWritten(head.offset, tail.offset + tail.size);
        if (!r) {
          std::lock_guard g(errorMutex);
          if (!firstError) firstError = std::move(r).error();
          rangeCtx.cancel();
          return;
        }
      }
    };
    size_t workers = std::min<size_t>(spans.size(), kMaxRanges);
    std::vector<std::jthread> pool;
    for (size_t w = 0; w < workers; ++w) pool.emplace_back(worker);
    pool.clear();
    ticker.finish();
  }
  // The part file and its record stay for the next attempt.
  if (firstError) return fail(std::move(*firstError));

  // The signed manifest's digest is the only one that counts.
  digest::Sha256 sha;
  TRY(digest::feedFile(sha, part, ctx));
  std::string got = TRY(sha.finishHex());
  if (got != file.SHA256) {
    // Wrong bytes are not worth resuming.
    dropPart(key);
    return failKind(kDigestMismatch, file.Path + ": assembled file has sha256 " + got + ", want " + file.SHA256);
  }
  TRY(part.close());
  TRY(platform::rename(partPath(key), target));
  (void)platform::remove(recordPath(key));
  result.fetched = fetched.load();
  result.header = std::move(header.bytes);
  return result;
}

}  // namespace taldrove::downloader
