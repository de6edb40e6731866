#pragma once
// The one byte range a page file is served in. A Range header naming several
// ranges gets the whole file: overlapping ranges would otherwise let a client
// have one small file sent many times over in one answer.

#include <cstddef>
#include <string_view>

namespace taldrove::shell {

struct ByteRange {
  enum class Kind { whole, part, unsatisfiable } kind = Kind::whole;
  size_t first = 0;  // Part: the first byte and the count
  size_t count = 0;
};

// `header` is the request's Range value (empty when it has none), `size` the
// file's. Anything but one well-formed "bytes=" range reads as the whole file.
ByteRange pickRange(std::string_view header, size_t size);

}  // namespace taldrove::shell
