/*
 * Turns the header of a .zck into plain chunk records, and stored chunks back into the bytes of
 * the file. A header comes by ranged requests, through a scratch file because libzck reads from a
 * descriptor, or from a kept file; both ways end in headerOf, which checks the sizes and copies
 * what it needs out of the library's context. The records outlive that context. decodeChunk then
 * relies on the sizes and digests in them to check stored bytes, whether these came with the
 * header or separately.
 */
#include "core/downloader/zck_header.h"

#include <openssl/evp.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/digest/hex.h"
#include "core/downloader/delta_fetch.h"
#include "core/downloader/zck_handle.h"
#include "core/error/kind.h"
#include "core/platform/file.h"

namespace taldrove::downloader {

namespace {

// What the first request for a header asks for: the lead and the index of a
// file of `fileSize` bytes (about 80 bytes per chunk of some 40 KiB with two
// SHA-256 digests), so the second request is rare.
int64_t headerProbe(int64_t fileSize) {
  // 80 bytes per 40 KiB is 1/512 of the file, so 1 GiB asks for 2 MiB + 64 KiB. A size of zero or
  // less asks for 64 KiB.
  return std::clamp<int64_t>(int64_t{64} * 1024 + std::max<int64_t>(fileSize, 0) / 512, int64_t{64} * 1024,
                             kMaxZckHeader);
}

Result<ChunkHash> chunkHashOf(int type, const std::string& what) {
  switch (type) {
    case ZCK_HASH_SHA1: return ChunkHash::sha1;
    case ZCK_HASH_SHA256: return ChunkHash::sha256;
    case ZCK_HASH_SHA512: return ChunkHash::sha512;
    case ZCK_HASH_SHA512_128: return ChunkHash::sha512Trunc128;
    default: return fail(what + ": unknown chunk digest type " + std::to_string(type));
  }
}

// Takes over a string libzck allocated: copies it and frees the original. Null becomes "", which
// headerOf reads as "no digest".
std::string owned(char* s) {
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

// The chunks of a zchunk context, in order, without the empty dictionary chunk.
Result<ZckHeader> headerOf(zckCtx* z, const std::string& what) {
  ZckHeader h;
  h.hash = TRY(chunkHashOf(zck_get_chunk_hash_type(z), what));
  h.length = zck_get_header_length(z);
  int64_t offset = 0;
  for (zckChunk* c = zck_get_first_chunk(z); c; c = zck_get_next_chunk(c)) {
    ZChunk k;
    k.size = zck_get_chunk_size(c);
    k.start = zck_get_chunk_start(c);
    k.stored = zck_get_chunk_comp_size(c);
    // Checked before the sizes are summed or used: decodeChunk allocates `size` bytes on the
    // strength of this bound.
    if (k.size < 0 || k.start < 0 || k.stored < 0 || k.size > kMaxZckChunk || k.stored > kMaxZckChunk)
      return fail(what + ": chunks larger than " + std::to_string(kMaxZckChunk) + " bytes or a damaged index");
    // Chunk 0 is the dictionary's place. It must be empty, and it is left out of `chunks`.
    if (zck_get_chunk_number(c) == 0) {
      // A compression dictionary would be needed to read every other chunk.
      if (k.size != 0) return fail(what + ": chunks need a dictionary");
      continue;
    }
    k.storedDigest = owned(zck_get_chunk_digest(c));
    k.plainDigest = owned(zck_get_chunk_digest_uncompressed(c));
    if (k.storedDigest.empty()) return fail(what + ": chunk without a digest");
    // The place in the assembled file is the sum of the sizes before it: sizes 100 and 50 give
    // offsets 0 and 100, and total() is 150.
    k.offset = offset;
    offset += k.size;
    h.chunks.push_back(std::move(k));
  }
  return h;
}

// libzck reads and checks the lead and header in `in`.
Result<ZckHeader> parse(const platform::File& in, const std::string& what) {
  Zck z(zck_create());
  if (!z) return fail("zck_create failed");
  // The order is fixed: the lead holds the length and digest that reading the header depends on.
  if (!zck_init_adv_read(z.get(), in.descriptor()) || !zck_read_lead(z.get()) || !zck_read_header(z.get()))
    return fail(zckError(what, z.get()));
  return headerOf(z.get(), what);
}

const EVP_MD* mdOf(ChunkHash type) {
  switch (type) {
    case ChunkHash::sha1: return EVP_sha1();
    case ChunkHash::sha256: return EVP_sha256();
    case ChunkHash::sha512:
    case ChunkHash::sha512Trunc128: return EVP_sha512();
  }
  return nullptr;
}

}  // namespace

Result<std::string> chunkDigest(ChunkHash type, std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &n, mdOf(type), nullptr) != 1) return fail("chunk digest failed");
  // SHA-512/128 is the first 16 bytes of a full SHA-512, so 32 hex digits; mdOf therefore answers
  // plain SHA-512 for it.
  if (type == ChunkHash::sha512Trunc128) n = 16;
  return digest::hexEncode(std::string_view(reinterpret_cast<const char*>(md), n));
}

// Only a chunk held whole counts. With length 1000 and a tail of 500 bytes, a chunk at 1200 of 200
// stored bytes is tail[200, 400); one ending at 1501 is not held. The view points into `tail` and
// lasts no longer than it.
std::optional<std::string_view> ZckHeader::storedInTail(const ZChunk& c) const {
  if (c.start < length || c.start + c.stored > length + static_cast<int64_t>(tail.size())) return std::nullopt;
  return std::string_view(tail).substr(static_cast<size_t>(c.start - length), static_cast<size_t>(c.stored));
}

Result<ZckHeader> fetchZckHeaderOf(const Context& ctx, const Downloader& dl, const std::string& url, int64_t fileSize,
                                   const std::string& scratch, std::atomic<int64_t>& received) {
  const int64_t probe = headerProbe(fileSize);
  auto first = TRY(fetchOneRange(ctx, dl, url, {0, probe}, received));
  std::string head = std::move(first.body);
  auto tmp = TRY(platform::NewFile::create(scratch, 0644));
  TRY(tmp.file().writeAt(head, 0));
  // libzck reads through a handle of its own, while `tmp` stays open to take the rest of the
  // header.
  auto in = TRY(platform::File::open(tmp.path()));

  Zck z(zck_create());
  if (!z) return fail("zck_create failed");
  if (!zck_init_adv_read(z.get(), in.descriptor()) || !zck_read_lead(z.get())) return fail(zckError(url, z.get()));
  const int64_t length = zck_get_header_length(z.get());
  // An index far larger than chunks of a few KiB need only costs memory.
  const int64_t allowed = std::min(kMaxZckHeader, std::max<int64_t>(int64_t{1} << 20, fileSize / 64));
  if (length <= 0 || length > allowed)
    return fail(url + ": header of " + std::to_string(length) + " bytes for a file of " + std::to_string(fileSize));
  // The lead alone gave `length`. Whatever the first request did not cover must be in the scratch
  // file before zck_read_header runs.
  if (length > static_cast<int64_t>(head.size())) {
    // The second range starts at `probe`, so a shorter first part would leave a gap between the
    // two.
    if (static_cast<int64_t>(head.size()) < probe) return fail(url + ": shorter than its header");
    auto rest = TRY(fetchOneRange(ctx, dl, url, {probe, length}, received));
    if (static_cast<int64_t>(rest.body.size()) != length - probe) return fail(url + ": header cut short");
    // Both parts must come from the same state of the remote file, or the header would be a mix of
    // two.
    if (!(rest.valid == first.valid)) return fail(url + ": changed while its header was read");
    TRY(tmp.file().writeAt(rest.body, probe));
    head += rest.body;
  }
  // Reads the header and checks it against the digest in the lead.
  if (!zck_read_header(z.get())) return fail(zckError(url, z.get()));
  ZckHeader h = TRY(headerOf(z.get(), url));
  h.valid = first.valid;
  // Copied before `head` is cut down to the header. With 65536 bytes received and a length of
  // 5000, the tail has 60536; after a second request it is empty.
  h.tail = head.substr(static_cast<size_t>(length));
  head.resize(static_cast<size_t>(length));
  h.bytes = std::move(head);
  return h;
}

// Leaves `valid` and `tail` at their defaults, as the file holds neither.
Result<ZckHeader> readZckHeaderFile(const std::string& path) {
  auto in = TRY(platform::File::open(path));
  auto size = TRY(in.length());
  if (size > kMaxZckHeader) return fail(path + ": not a kept header");
  return parse(in, path);
}

Result<std::string> decodeChunk(ChunkHash hash, std::string_view stored, const ZChunk& c) {
  auto mismatch = [&] {
    return failKind(kDigestMismatch, "chunk at " + std::to_string(c.offset) + " does not match its digest");
  };
  // The stored bytes are checked first, so zstd only sees input that has the header's digest.
  if (TRY(chunkDigest(hash, stored)) != c.storedDigest) return mismatch();
  if (c.plain()) return std::string(stored);
  std::string out(static_cast<size_t>(c.size), '\0');
  size_t n = ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size());
  // A frame that is damaged, too long for `out` or too short counts as a digest mismatch too, so
  // callers meet one kind of failure for bad content.
  if (ZSTD_isError(n) || static_cast<int64_t>(n) != c.size) return mismatch();
  if (!c.plainDigest.empty() && TRY(chunkDigest(hash, out)) != c.plainDigest) return mismatch();
  return out;
}

}  // namespace taldrove::downloader
