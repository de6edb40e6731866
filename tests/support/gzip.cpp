/*
 * Compresses a text with zlib in a single deflate call and throws rather than return a partial
 * stream.
 */
#include "support/gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace taldrove::testkit {

std::string gzip(std::string_view data) {
  z_stream z = {};
  // 15 window bits + 16: a gzip wrapper rather than zlib's own.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // Z_FINISH completes in one call only if the output has room for everything, so the buffer
  // starts at zlib's upper bound and is cut to total_out afterwards.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  // Frees zlib's state before rc is checked, so the throw below does not leak it.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(z.total_out);
  return out;
}

}  // namespace taldrove::testkit
