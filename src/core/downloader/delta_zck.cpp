#include "core/downloader/delta_zck.h"

// zck.h declares C functions without a C++ guard of its own.
extern "C" {
#include <zck.h>
}
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/downloader/downloader.h"
#include "core/downloader/progress.h"
#include "core/downloader/sha256.h"
#include "core/events/payloads.h"
#include "core/platform/file.h"

namespace taldrove::downloader {

namespace {

// The first request for the header: the lead and, for most files, the whole
// index of chunks.
constexpr int64_t kHeaderProbe = 64 * 1024;
// A header larger than this is no header of a patch file (a 4 GiB file in
// 32 KiB chunks has about 10 MiB of index).
constexpr int64_t kMaxHeader = 64 * 1024 * 1024;
// Neighbouring missing chunks are fetched in one range of at most this size.
constexpr int64_t kMaxSpan = 8 * 1024 * 1024;
constexpr size_t kReadBuffer = 1 << 20;
// No chunk of the operator's tool comes near this; a header that claims more
// is not believed (each chunk is held in memory while it is checked).
constexpr int64_t kMaxChunk = 64 * 1024 * 1024;

struct ZckFree {
  void operator()(zckCtx* z) const { zck_free(&z); }
};
using Zck = std::unique_ptr<zckCtx, ZckFree>;

Error zckError(const std::string& what, zckCtx* z) {
  const char* e = z ? zck_get_error(z) : nullptr;
  return Error(what + ": " + (e && *e ? std::string(e) : std::string("zchunk failed")));
}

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
};

Result<std::string> getRange(const Context& ctx, net::Client& http, const std::string& url, int64_t first,
                             int64_t last) {
  net::Request req;
  req.url = url;
  req.headers.emplace_back("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
  auto resp = TRY(http.fetch(ctx, req, static_cast<size_t>(last - first + 1)));
  if (resp.status != 206) return fail("GET " + url + ": status " + std::to_string(resp.status));
  return std::move(resp.body);
}

Result<Header> fetchHeader(const Context& ctx, net::Client& http, const std::string& url, const std::string& dest,
                           std::atomic<int64_t>& fetched) {
  std::string head = TRY(getRange(ctx, http, url, 0, kHeaderProbe - 1));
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
    std::string rest = TRY(getRange(ctx, http, url, kHeaderProbe, length - 1));
    fetched += static_cast<int64_t>(rest.size());
    if (static_cast<int64_t>(rest.size()) != length - kHeaderProbe) return fail(url + ": header cut short");
    TRY(tmp.file().writeAt(rest, kHeaderProbe));
  }
  // Reads the header and checks it against the digest in the lead.
  if (!zck_read_header(z.get())) return fail(zckError(url, z.get()));
  Header h;
  h.length = length;
  h.chunks = TRY(chunksOf(z.get(), url));
  return h;
}

// The chunks of the local file, cut by the same rule the operator's tool
// uses: libzck writes them as a zchunk file (uncompressed) into a sibling
// that is removed again, and its index gives every chunk's digest.
Result<std::unordered_map<std::string, Chunk>> localChunks(const std::string& local, const std::string& dest) {
  auto tmp = TRY(platform::NewFile::create(dest, 0644));
  Zck z(zck_create());
  if (!z) return fail("zck_create failed");
  if (!zck_init_write(z.get(), tmp.file().descriptor()) ||
      !zck_set_ioption(z.get(), ZCK_COMP_TYPE, ZCK_COMP_NONE) ||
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

std::string hexDigest(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.finishHex();
}

// The uncompressed bytes of a fetched chunk, or an error when they do not
// have the digest of the header. A chunk stored as it is and one compressed
// with zstd are told apart by the digest itself.
Result<std::string> decodeChunk(std::string_view stored, const Chunk& c) {
  if (static_cast<int64_t>(stored.size()) == c.size && hexDigest(stored) == c.digest) return std::string(stored);
  std::string out(static_cast<size_t>(c.size), '\0');
  size_t n = ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size());
  if (ZSTD_isError(n) || static_cast<int64_t>(n) != c.size || hexDigest(out) != c.digest)
    return fail("chunk at " + std::to_string(c.offset) + " does not match its digest");
  return out;
}

// The chunks of the new version found at the same offset in the local file:
// one read and digest of the local file, where cutting it into chunks would
// write it out again. Patches that rewrite parts of a file in place keep most
// chunks where they were.
Result<std::unordered_map<std::string, Chunk>> chunksInPlace(const std::string& local,
                                                             const std::vector<Chunk>& chunks, int64_t& matched) {
  auto in = TRY(platform::File::open(local));
  std::unordered_map<std::string, Chunk> out;
  std::string buf;
  matched = 0;
  for (const auto& c : chunks) {
    buf.resize(static_cast<size_t>(c.size));
    size_t got = 0;
    while (got < buf.size()) {
      size_t n = TRY(in.readAt(buf.data() + got, buf.size() - got, c.offset + static_cast<int64_t>(got)));
      if (n == 0) break;
      got += n;
    }
    if (got != buf.size()) break;  // the local file is shorter
    if (hexDigest(buf) != c.digest) continue;
    out.emplace(c.digest, c);
    matched += c.size;
  }
  return out;
}

struct Span {
  size_t first = 0;  // chunk indexes, inclusive
  size_t last = 0;
};

}  // namespace

Result<DeltaResult> deltaDownload(const Context& ctx, net::Client& http, const manifest::File& file,
                                  const std::string& dest, int index, int ofTotal) {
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
  int64_t total = header.chunks.empty() ? 0 : header.chunks.back().offset + header.chunks.back().size;
  if (file.Size > 0 && total != file.Size)
    return fail(url + ": describes " + std::to_string(total) + " bytes, the manifest " + std::to_string(file.Size));

  // Chunks in place first; when too few are (content moved), the local file
  // is cut into chunks by content, which finds them wherever they are.
  int64_t inPlace = 0;
  auto local = TRY(chunksInPlace(dest, header.chunks, inPlace));
  if (inPlace < total - total / 10) local = TRY(localChunks(dest, dest));
  // Which chunks must be fetched, and how many bytes that is.
  std::vector<bool> have(header.chunks.size());
  int64_t needed = fetched.load();
  for (size_t i = 0; i < header.chunks.size(); ++i) {
    auto it = local.find(header.chunks[i].digest);
    have[i] = it != local.end() && it->second.size == header.chunks[i].size;
    if (!have[i]) needed += header.chunks[i].stored;
  }
  std::vector<Span> spans;
  for (size_t i = 0; i < header.chunks.size(); ++i) {
    if (have[i]) continue;
    const Chunk& c = header.chunks[i];
    if (!spans.empty()) {
      Span& s = spans.back();
      const Chunk& prev = header.chunks[s.last];
      const Chunk& head = header.chunks[s.first];
      if (s.last + 1 == i && prev.start + prev.stored == c.start && c.start + c.stored - head.start <= kMaxSpan) {
        s.last = i;
        continue;
      }
    }
    spans.push_back({i, i});
  }

  auto out = TRY(platform::NewFile::create(dest, 0644));
  TRY(out.file().setLength(total));
  DeltaResult result;
  {
    // What the local file already holds, copied from it.
    auto in = TRY(platform::File::open(dest));
    std::string buf;
    for (size_t i = 0; i < header.chunks.size(); ++i) {
      if (!have[i]) continue;
      TRY(ctx.err());
      const Chunk& c = header.chunks[i];
      const Chunk& from = local.at(c.digest);
      buf.resize(static_cast<size_t>(c.size));
      size_t got = 0;
      while (got < buf.size()) {
        size_t n = TRY(in.readAt(buf.data() + got, buf.size() - got, from.offset + static_cast<int64_t>(got)));
        if (n == 0) return fail(dest + " changed while it was read");
        got += n;
      }
      TRY(out.file().writeAt(buf, c.offset));
      result.reused += c.size;
    }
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
        const Chunk& head = header.chunks[spans[s].first];
        const Chunk& tail = header.chunks[spans[s].last];
        std::string body;
        net::Request req;
        req.url = url;
        req.receiveBuffer = kRangeBuffer;
        req.headers.emplace_back(
            "Range", "bytes=" + std::to_string(head.start) + "-" + std::to_string(tail.start + tail.stored - 1));
        const size_t want = static_cast<size_t>(tail.start + tail.stored - head.start);
        net::BodySink sink;
        sink.onResponse = [&](const net::Response& r) -> Result<void> {
          if (r.status != 206) return fail("GET " + url + ": status " + std::to_string(r.status));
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
          const Chunk& c = header.chunks[i];
          auto bytes = decodeChunk(std::string_view(body).substr(static_cast<size_t>(c.start - head.start),
                                                                 static_cast<size_t>(c.stored)),
                                   c);
          r = bytes ? out.file().writeAt(*bytes, c.offset) : Result<void>(fail(std::move(bytes).error()));
        }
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
  if (firstError) return fail(std::move(*firstError));

  // The signed manifest's digest is the only one that counts.
  Sha256 sha;
  std::vector<char> buf(kReadBuffer);
  for (int64_t at = 0; at < total;) {
    size_t n = TRY(out.file().readAt(buf.data(), buf.size(), at));
    if (n == 0) break;
    sha.update(buf.data(), n);
    at += static_cast<int64_t>(n);
  }
  std::string got = sha.finishHex();
  if (got != file.SHA256) return fail(file.Path + ": assembled file has sha256 " + got + ", want " + file.SHA256);
  TRY(out.commit());
  result.fetched = fetched.load();
  return result;
}

}  // namespace taldrove::downloader
