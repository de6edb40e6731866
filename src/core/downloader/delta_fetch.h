#pragma once
// The ranged requests of a delta. Every byte a delta asks the realm's server
// for goes through these two functions, each request holding one place of
// the downloader's bound of open connections while its reply lasts, so a
// delta shares that bound with whole files and their ranges.
//
// An answer is taken only when it is a 206 whose Content-Range names the
// range asked for (or, for a range running past the end of the file, the
// part of it the file holds) and whose body has that length: bytes are never
// placed by a guess.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/downloader/resume.h"
#include "core/error/error.h"
#include "core/net/http_client.h"

namespace taldrove::downloader {

class Downloader;

struct FetchedRange {
  int64_t first = 0;
  std::string body;
  Validator valid;
};

// Bytes [r.first, r.end) of `url`; a server may answer with fewer when the
// file ends before r.end. Adds the bytes received to `received`.
Result<FetchedRange> fetchOneRange(const Context& ctx, const Downloader& dl, const std::string& url, ByteRange r,
                                   std::atomic<int64_t>& received);

// Fetches every range (each must arrive whole), at most kMaxRanges at once
// and fewer while the downloader's other requests hold its places, and hands
// each body to `onBody` with its index, from the worker that fetched it.
// Each range holds twice its size of the downloader's deltaMemory() from
// before its request until its body is handed on. The first failure stops
// every other request and is returned.
Result<void> fetchRanges(const Context& ctx, const Downloader& dl, const std::string& url,
                         const std::vector<ByteRange>& ranges, std::atomic<int64_t>& received,
                         const std::function<Result<void>(size_t index, std::string_view body)>& onBody);

}  // namespace taldrove::downloader
