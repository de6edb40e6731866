/*
 * Copies of a Context share one State, so a cancel through one copy reaches the others; withCancel
 * and withTimeout make a new State tied to the old one. A stop travels from parent to child by
 * callback, while a deadline is copied into the child and compared with the clock. No timer turns
 * a passed deadline into a stop, so a wait on the token alone must watch the deadline too.
 */
#include "core/context/context.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace taldrove {

struct Context::State {
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  // Keeps the parent alive and forwards its stop to our source.
  std::shared_ptr<State> parent;
  // Declared last so it is destroyed first: the callback is unregistered before the parent is let
  // go.
  std::optional<std::stop_callback<std::function<void()>>> link;
};

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::withCancel() const {
  Context child;
  child.sink_ = sink_;
  child.progress_ = progress_;
  auto& s = *child.state_;
  s.deadline = state_->deadline;
  s.parent = state_;
  std::stop_source src = s.source;
  // Runs at once when the parent has already stopped, so the child is then born stopped. The
  // callback holds a copy of the source, not the State, which avoids an ownership cycle.
  s.link.emplace(state_->source.get_token(), std::function<void()>([src]() mutable { src.request_stop(); }));
  return child;
}

Context Context::withTimeout(Clock::duration d) const {
  Context child = withCancel();
  auto when = Clock::now() + d;
  auto& dl = child.state_->deadline;
  // Written before the child is handed out, so readers need no lock.
  if (!dl || when < *dl) dl = when;
  return child;
}

Context Context::withEvents(std::shared_ptr<events::Events> sink) const {
  Context c = *this;
  c.sink_ = std::move(sink);
  return c;
}

Context Context::withProgress(std::shared_ptr<ProgressSink> sink) const {
  Context c = *this;
  c.progress_ = std::move(sink);
  return c;
}

Context Context::detached() const {
  Context c;
  c.sink_ = sink_;
  c.progress_ = progress_;
  return c;
}

void Context::cancel() const { state_->source.request_stop(); }

std::stop_token Context::stopToken() const { return state_->source.get_token(); }

std::optional<Context::Clock::time_point> Context::deadline() const { return state_->deadline; }

bool Context::done() const { return !err(); }

Result<void> Context::err() const {
  if (state_->source.stop_requested()) return fail(kErrCanceled);
  const auto& deadline = state_->deadline;
  if (deadline && Clock::now() >= *deadline) return fail(kErrDeadlineExceeded);
  return {};
}

bool Context::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (const auto& deadline = state_->deadline; deadline && *deadline < until) until = *deadline;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  auto token = state_->source.get_token();
  // The predicate is always false, so a spurious wake-up goes back to waiting. With d of 5 s and a
  // deadline 2 s away, it waits 2 s and returns false.
  cv.wait_until(lock, token, until, [] { return false; });
  return !done();
}

}  // namespace taldrove
