#pragma once
// The one byte range of the downloader: bytes [First, End), half-open so
// that ranges laid end to end share their bounds and a length is a plain
// difference. Resume records, the ranges of a file fetched in parts, the
// running digest's walk and a delta's chunk ranges all use it. HTTP names
// ranges by their last byte instead; that arithmetic lives in the two
// functions below and nowhere else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/json/read.h"
#include "core/json/write.h"

namespace taldrove::downloader {

struct ByteRange {
  int64_t first = 0;
  int64_t end = 0;

  int64_t size() const { return end - first; }
  // Written as [First, End], the form records have always had on disk.
  void toJson(json::Writer& w) const;
  static Result<ByteRange> fromJson(const json::Value& v);
};

// The Range header's value asking for `r` ("bytes=F-L"); `r` is not empty.
std::string rangeHeader(ByteRange r);
// How a Content-Range naming exactly `r` begins ("bytes F-L/"), the total
// following it.
std::string contentRangePrefix(ByteRange r);

// A Content-Range value "bytes F-L/T": the bytes it names and the whole size
// T (-1 for "*").
struct ContentRange {
  ByteRange bytes;
  int64_t total = -1;
};
std::optional<ContentRange> parseContentRange(std::string_view v);
// The whole size a Content-Range value names; -1 for "*" or a value that is
// not one.
int64_t contentRangeTotal(std::string_view v);

}  // namespace taldrove::downloader
