/*
 * Records what is emitted, asked and requested through a shell, so a test can look at it
 * afterwards. The event recorder and the fake shell each guard their own lists with a mutex of
 * their own. Readers return copies made under the lock, so a test can walk a result while other
 * threads go on emitting.
 */
#include "support/recording_events.h"

namespace taldrove::testkit {

void RecordingEvents::emit(std::string_view name, std::string payloadJson) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), std::move(payloadJson)});
}

std::vector<RecordedEvent> RecordingEvents::all() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingEvents::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(e.name);
  return out;
}

std::vector<RecordedEvent> RecordingEvents::named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    // Matches keep the order in which they were emitted.
    if (e.name == name) out.push_back(e);
  }
  return out;
}

void RecordingEvents::clear() {
  std::lock_guard lock(mutex_);
  // Empties the events only; the shell's dialog titles, queued answers and game actions stay.
  events_.clear();
}

void FakeShell::queueFolderAnswer(std::string answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

Result<std::string> FakeShell::chooseFolder(std::string_view title) {
  std::lock_guard lock(mutex_);
  // Noted before the queue is checked, so a dialog that fails for want of an answer is listed too.
  titles_.emplace_back(title);
  // An empty queue is an error, unlike a queued empty string, which is returned as an answer.
  if (answers_.empty()) return fail("no folder dialog available");
  // Oldest first: after queueing "/a" and "/b", two calls return them in that order and a third
  // fails.
  std::string a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

std::vector<std::string> FakeShell::dialogTitles() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

void FakeShell::gameStarted(std::string_view action) {
  std::lock_guard g(mutex_);
  gameActions_.emplace_back(action);
}

std::vector<std::string> FakeShell::gameActions() const {
  std::lock_guard g(mutex_);
  return gameActions_;
}

}  // namespace taldrove::testkit
