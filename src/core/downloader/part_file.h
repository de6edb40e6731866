#pragma once
// The part file of a transfer: the bytes of a file still arriving, kept
// under a fixed name beside the destination ("<dest>.part") until they are
// checked and renamed into place, with the record of which of its ranges are
// complete beside it (resume.h). Every transfer writes through these: patch
// files in ranges or as one stream, the client archive and add-on archives
// (fetchToPart); a delta assembles its part file chunk by chunk and keeps
// its record the same way.
//
// The part file is the one file of the launcher written in place, and only
// while it is a plain file with a single link: a profile's files may be hard
// links into the player's installation, which nothing may write through.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context/context.h"
#include "core/downloader/byte_range.h"
#include "core/downloader/resume.h"
#include "core/error/error.h"
#include "core/net/http_client.h"
#include "core/platform/file.h"

namespace taldrove::downloader {

class Connections;

std::string partPath(const std::string& dest);
// A fresh part file for `dest`: made as a unique sibling, sized, and renamed
// to the part file's fixed name, then opened to be written in place.
Result<platform::File> freshPart(const std::string& dest, int64_t size);
// Removes part file and record (best effort).
void dropPart(const std::string& dest);

// The part file of one transfer and the record kept beside it. While the
// transfer runs, a task of its own writes the record every second from
// `snapshot` (the ranges complete so far); save() writes it once more at the
// end. Without a validator nothing can be resumed, so nothing is recorded.
class PartKeeper {
 public:
  PartKeeper(const Context& ctx, std::string dest, PartRecord base, std::function<std::vector<ByteRange>()> snapshot);
  ~PartKeeper() { finish(); }
  PartKeeper(const PartKeeper&) = delete;
  PartKeeper& operator=(const PartKeeper&) = delete;

  bool resumable() const { return !base_.valid.ifRange().empty(); }
  // Stops the task that writes the record every second.
  void finish();
  // Writes the record now. A failed record write costs only the chance to
  // resume.
  void save();

 private:
  std::string dest_;
  PartRecord base_;
  std::function<std::vector<ByteRange>()> snapshot_;
  Context stop_;
  std::thread task_;
};

// A resumed request whose reply is the whole file: the server's file
// changed since the part file was begun (or it ignores ranges). The part
// file is dropped and the transfer starts over.
inline constexpr Sentinel kErrResumeRefused{"the server's file changed; starting over"};

// What a transfer as one stream tells its caller as the body arrives.
struct PartSink {
  // Runs first with the reply (status >= 300 included: the caller words that
  // error); then `kept` is what the part file already held (0 when starting
  // over) and `total` the whole size (-1 when not known).
  std::function<Result<void>(const net::Response& r, int64_t kept, int64_t total)> onStart;
  std::function<Result<void>(std::string_view block)> onData;
};

// The whole body of `url` as one stream into the part file of `dest`. A
// resumed stream (`resume`) asks for the rest from where the part file's
// complete bytes end; a server that answers with the whole file instead is
// written from the start, and one that answers another range fails with
// kErrResumeRefused. `conns` (when given) bounds it with the other requests
// of a sync.
Result<void> streamToPart(const Context& ctx, net::Client& http, Connections* conns, const std::string& url,
                          const std::string& dest, const PartSink& sink, std::optional<PartRecord> resume);

// One transfer into the part file of `dest`: first going on from what an
// earlier one left (`resume`), and once more from nothing when the server
// refuses that (its file changed, or it no longer serves the range). What a
// failure leaves is kept only when a record can resume it.
Result<void> resumingOnce(const std::string& dest, std::optional<PartRecord> resume,
                          const std::function<Result<void>(std::optional<PartRecord>)>& attempt);

// Fetches `url` as one stream into partPath(dest), continuing an earlier
// stopped transfer of the same address with Range + If-Range; a server that
// answers with the whole file (its file changed, or it ignores ranges) is
// written from byte 0. On success the part file holds the whole body and the
// caller checks it and renames it into place; on failure part file and
// record stay for the next call (nothing is kept when the server gave no
// validator). The caller keeps two calls for one `dest` apart.
Result<void> fetchToPart(const Context& ctx, net::Client& http, const std::string& url, const std::string& dest,
                         const PartSink& sink);

}  // namespace taldrove::downloader
