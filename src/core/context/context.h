#pragma once
// Context carries what long operations need from their caller: a stop token
// (cancellation), an optional deadline, an optional event sink and an
// optional progress sink (progress_sink.h). Contexts
// are cheap to copy; a child made by withCancel/withTimeout stops when its
// parent stops, never the other way round.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/context/progress_sink.h"
#include "core/error/error.h"
#include "core/error/kind.h"
#include "core/events/events.h"
#include "core/json/write.h"

namespace taldrove {

inline constexpr const Sentinel& kErrCanceled = kCancelled;
inline constexpr const Sentinel& kErrDeadlineExceeded = kDeadlineExceeded;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled, has no deadline and sends no events.
  Context();

  // A child with its own stop source: cancel() on it stops it and its children.
  Context withCancel() const;
  // A child whose deadline is the earlier of the parent's and now + d.
  Context withTimeout(Clock::duration d) const;
  // The same cancellation and deadline, with another event sink (may be null).
  Context withEvents(std::shared_ptr<events::Events> sink) const;

  // The same cancellation, deadline and events, reporting progress to `sink`
  // (may be null).
  Context withProgress(std::shared_ptr<ProgressSink> sink) const;
  // Where transfers report their bytes; null when nobody reports this run.
  ProgressSink* progress() const { return progress_.get(); }

  // The same event sink, with a stop of its own and no deadline: for a last
  // step that must not be left half done once it has begun.
  Context detached() const;

  // Stops this context and every child made from it.
  void cancel() const;

  std::stop_token stopToken() const;
  std::optional<Clock::time_point> deadline() const;
  // True once cancelled or past the deadline.
  bool done() const;
  // kErrCanceled / kErrDeadlineExceeded when done, else success.
  Result<void> err() const;

  // Sleeps for d or until the context is done; false when it ended early.
  bool sleepFor(Clock::duration d) const;

  // Sends a record, a text or any value the JSON encoder writes.
  template <typename T>
  void emit(std::string_view name, const T& payload) const {
    if (sink_) sink_->emit(name, json::encode(payload));
  }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<events::Events> sink_;
  std::shared_ptr<ProgressSink> progress_;
};

}  // namespace taldrove
