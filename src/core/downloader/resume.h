#pragma once
// What a stopped download leaves for the next one. The bytes stay in a part
// file under a fixed name beside the destination ("<dest>.part"), and a small
// record beside it ("<dest>.part.json") says what they are: the address, the
// size, the server's validator and the byte ranges that are complete. The
// record only ever names bytes already written, so after a kill it may lag
// behind the part file but never runs ahead of it.
//
// The next transfer of the same address to the same destination asks only
// for the missing ranges, with If-Range carrying the validator: a server
// whose file changed answers with the whole new file instead. A record that
// does not match (other address, size or validator; unreadable; part file
// missing, a link or of the wrong length) means starting over.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/downloader/byte_range.h"
#include "core/error/error.h"
#include "core/json/read.h"
#include "core/json/write.h"
#include "core/net/http_client.h"

namespace taldrove::downloader {

// The server's identity of a file's content.
struct Validator {
  std::string etag;
  std::string lastModified;

  static Validator of(const net::Response& r);
  // What If-Range may carry: a strong ETag, else Last-Modified; "" when the
  // reply gave neither (such a file cannot be resumed safely).
  std::string ifRange() const;
  bool operator==(const Validator&) const = default;
  void toJson(json::Writer& w) const;
  static Result<Validator> fromJson(const json::Value& v);
};

struct PartRecord {
  std::string url;
  int64_t size = 0;  // 0: not known (a stream without a length)
  Validator valid;
  std::vector<ByteRange> done;

  void toJson(json::Writer& w) const;
  static Result<PartRecord> fromJson(const json::Value& v);
  // Bytes of the record's ranges.
  int64_t doneBytes() const;
  // How far the complete bytes reach from `first` without a gap.
  int64_t doneFrom(int64_t first) const;
};

std::string recordPath(const std::string& dest);

// The record of an earlier transfer that this one may continue: same
// address, size and validator, its part file a plain file of the right
// length. Anything else removes the leftovers and gives nothing.
std::optional<PartRecord> takeResumable(const std::string& dest, const std::string& url, int64_t size,
                                        const Validator& valid);
// The same for a transfer that learns size and validator only from its reply
// (one GET, no HEAD): the record of `url` whose part file still fits it.
std::optional<PartRecord> takeResumable(const std::string& dest, const std::string& url);
// Writes the record through the one write path.
Result<void> saveRecord(const std::string& dest, const PartRecord& record);

}  // namespace taldrove::downloader
