#pragma once
// Where the transfers of one run (a realm sync, the client download, an
// add-on install) tell how far they are, so that the run can be reported as
// a whole: the run names its files, and the transfer of each file hands over
// the byte counter it adds to. Carried by the Context, so the code between
// the run and its transfers needs no part in it. Safe from any thread.

#include <atomic>
#include <cstdint>
#include <string_view>

namespace taldrove {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;

  // The run holds `totalBytes` over `fileCount` files when it ends.
  virtual void begin(int64_t totalBytes, int fileCount) = 0;
  // As begin(), for a run that first checks which files are already there:
  // its first report waits until the first transfer begins (or the first
  // report interval passes), so that it counts what was found in place.
  virtual void beginChecking(int64_t totalBytes, int fileCount) { begin(totalBytes, fileCount); }
  // File `index` (from 1) of `size` bytes is next.
  virtual void startFile(int index, std::string_view path, int64_t size) = 0;
  // The current file's transfer adds to `counter` until it reaches
  // `counterTotal`; what the counter holds now was there before (a resumed
  // part file) and is not speed. The counter must outlive unwatch().
  virtual void watch(const std::atomic<int64_t>& counter, int64_t counterTotal) = 0;
  // The transfer has ended; its counter is not read again.
  virtual void unwatch() = 0;
  // The current file's transfer continues a part file that holds `bytes`
  // (0: it starts afresh; the last call for a file counts). Only for the
  // run's summary.
  virtual void resumed(int64_t /*bytes*/) {}
  // Transfers that ran side by side as one stretch of the run resumed
  // `files` part files holding `bytes` in all. Only for the run's summary.
  virtual void resumedSideBySide(int /*files*/, int64_t /*bytes*/) {}
  // Of those transfers, `files` were deltas that took `reusedBytes` from the
  // files already there. Only for the run's summary.
  virtual void deltasSideBySide(int /*files*/, int64_t /*reusedBytes*/) {}
  // The current file was brought in place as a delta: `reusedBytes` came from
  // the file already there and `resumedBytes` from a stopped earlier attempt.
  // Only for the run's summary; its figures are the transfer's as above.
  virtual void usedDelta(int64_t /*reusedBytes*/, int64_t /*resumedBytes*/) {}
  // The current file is complete and in place.
  virtual void fileDone() = 0;
  // Every file is in place.
  virtual void finish() = 0;
};

}  // namespace taldrove
