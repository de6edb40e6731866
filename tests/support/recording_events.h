#pragma once
// An event sink that keeps every event, and a fake shell built on it.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell_context.h"
#include "core/events/events.h"

namespace taldrove::testkit {

struct RecordedEvent {
  std::string name;
  std::string payload;  // JSON text
};

class RecordingEvents : public events::Events {
 public:
  void emit(std::string_view name, std::string payloadJson) override;
  std::vector<RecordedEvent> all() const;
  std::vector<std::string> names() const;
  // Only the events with this name.
  std::vector<RecordedEvent> named(std::string_view name) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

class FakeShell : public app::ShellContext {
 public:
  FakeShell() : events_(std::make_shared<RecordingEvents>()) {}
  std::shared_ptr<events::Events> events() override { return events_; }
  RecordingEvents& recorded() { return *events_; }

  void onFileDrop(app::DropHandler handler) override { drops_.subscribe(std::move(handler)); }
  void drop(std::vector<std::string> paths) { drops_.deliver(std::move(paths)); }

  // Queue the answers of the next folder dialogs ("" = cancelled).
  void queueFolderAnswer(std::string answer);
  Result<std::string> chooseFolder(std::string_view title) override;
  std::vector<std::string> dialogTitles() const;

  // What the App asked the window to do when a game started.
  void gameStarted(std::string_view action) override;
  std::vector<std::string> gameActions() const;

 private:
  std::shared_ptr<RecordingEvents> events_;
  app::DropRelay drops_;
  mutable std::mutex mutex_;
  std::deque<std::string> answers_;
  std::vector<std::string> titles_;
  std::vector<std::string> gameActions_;
};

}  // namespace taldrove::testkit
