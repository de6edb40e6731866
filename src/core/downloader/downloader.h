#pragma once
// The downloader brings the files of a patch manifest into a profile folder.
// A file whose copy on disk already has the manifest's digest costs one local
// read and no request. Otherwise the file goes into "<dest>.part" — in up to
// eight parallel byte ranges when the file is at least 4 MiB and the server
// serves ranges, else as one stream — which is checked and only then renamed
// into place. No HEAD is sent: the manifest gives the size, and the first
// reply tells whether ranges are served and which validator resumes carry.
// Many files are brought at once (downloadMany), and every request of the
// downloader, across files and ranges, shares one bound of open connections
// (kConnections); connections are reused from one file to the next. A transfer that stops (cancelled, failed, killed)
// leaves the part file and a record of its complete ranges, and the next one continues from there (resume.h). Two calls
// for one destination never overlap: the second waits for the first and then finds the file good. It never retries: the
// first failure ends the file, and a sync stops there.
//
// A file whose digest comes out wrong leaves the destination as it was.
// Between processes the part file is guarded by an advisory lock beside it.
//
// Events go to the context's sink: "download:start", "download:progress"
// every 250 ms while bytes arrive, "download:done". A failure sends nothing
// from downloadTo; downloadMany reports it as "download:error". The one sync
// path of the app, the tests and the benchmarks is syncWithIndex
// (verified_sync.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.h"
#include "core/context/path_locks.h"
#include "core/downloader/byte_range.h"
#include "core/downloader/memory_budget.h"
#include "core/error/error.h"
#include "core/manifest/manifest.h"
#include "core/net/http_client.h"

namespace taldrove::downloader {

// Files at least this large are fetched in ranges when the server serves them.
inline constexpr int64_t kMinChunk = int64_t{4} * 1024 * 1024;
// Ranges in flight at once for one file.
inline constexpr int kMaxRanges = 8;
// Each range reads through one buffer of this size.
inline constexpr size_t kRangeBuffer = size_t{64} * 1024;
// Requests open at once over every transfer of one downloader.
inline constexpr int kConnections = 16;
// Bytes of reply bodies (and what they decode to) that the deltas of one
// downloader hold in memory at once, all together: eight full 4 MiB spans.
inline constexpr int64_t kDeltaMemory = int64_t{64} * 1024 * 1024;

// The request for one byte range of `url`, as every ranged fetch (a file in
// ranges, a delta's chunks) sends it.
net::Request rangeRequest(const std::string& url, ByteRange r);

class Connections;

class Downloader {
 public:
  // One downloader for the whole program, over a client without any overall
  // time limit: a large file over a slow link may take as long as it takes,
  // and ends early only when its context is cancelled.
  // Its transfers count against `limiter` (none: no speed limit).
  static Result<std::unique_ptr<Downloader>> create(std::shared_ptr<net::RateLimiter> limiter = nullptr);
  explicit Downloader(std::shared_ptr<net::Client> http, int connections = kConnections,
                      int64_t deltaMemory = kDeltaMemory);

  // Brings one manifest file into `root`. `index` and `ofTotal` only go into
  // the "download:start" event.
  Result<void> downloadFile(const Context& ctx, const std::string& root, const manifest::File& file, int index,
                            int ofTotal) const;
  // The same into the file `dest`, wherever the manifest path points (a
  // sync stages each file before it moves it into place).
  Result<void> downloadTo(const Context& ctx, const std::string& dest, const manifest::File& file, int index,
                          int ofTotal) const;

  // One file of downloadMany: `file` to `dest`, numbered `index` of the run.
  struct Job {
    const manifest::File* file = nullptr;
    std::string dest;
    int index = 0;
    // Another way to bring the file (a delta), tried first on the worker
    // that took the job, while the destination is held: true when it
    // brought the file. Its failure is not the batch's: the file then comes
    // whole, and only that transfer's failure stops the batch.
    std::function<bool(const Context&)> tryFirst = {};
  };
  // Brings every job's file as downloadTo does, several at once (up to the
  // connection bound; a large file's ranges share it). `then` runs after each
  // file that arrived, on the thread that brought it. The first failure is
  // sent as "download:error" for its file and returned; it stops every other
  // transfer at once (their part files stay for the next attempt) and no
  // further file is begun. The context's progress sink sees the jobs as one
  // stretch of the run, from `jobs[0]`'s index to the last.
  Result<void> downloadMany(const Context& ctx, const std::vector<Job>& jobs, int ofTotal,
                            const std::function<Result<void>(const Job&)>& then = {}) const;

  net::Client& httpClient() const { return *http_; }
  // The one bound of open requests: every request this downloader sends,
  // a delta's included, holds one of its places while its reply lasts.
  Connections& connections() const { return *conns_; }
  // What every delta's bodies share of memory.
  MemoryBudget& deltaMemory() const { return *deltaMemory_; }

 private:
  // One job of downloadMany: its own way first, else the whole file.
  Result<void> bring(const Context& ctx, const Job& job, int ofTotal) const;

  std::shared_ptr<net::Client> http_;
  // One transfer per destination at a time, across every call on this
  // downloader (there is one for the whole program).
  std::shared_ptr<PathLocks> locks_;
  // Shared by every request of this downloader.
  std::shared_ptr<Connections> conns_;
  std::shared_ptr<MemoryBudget> deltaMemory_;
};

struct HashCheck {
  bool match = false;
  // Lower-case hexadecimal SHA-256 of the file; "" when it could not be read.
  std::string digest;
};

// The file's digest compared byte for byte with `expectedHex`: upper-case or
// empty expectations never match. A cancel or deadline ends the read early
// with no match.
HashCheck verifyHash(const std::string& path, std::string_view expectedHex, const Context& ctx = Context());

// The destination of a manifest path below `root`, or an error naming the
// path when it would leave the root.
Result<std::string> destinationPath(const std::string& root, std::string_view manifestPath);

}  // namespace taldrove::downloader
