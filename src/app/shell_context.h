#pragma once
// What a shell (the desktop window or the loopback web shell) offers the
// backend: the event sink, a folder dialog and file-drop notifications.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/events/events.h"

namespace taldrove::app {

class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  // Shows a folder chooser with the given title and waits for the answer.
  // "" when the player cancelled. Callable from any thread.
  virtual Result<std::string> chooseFolder(std::string_view title) = 0;
};

using DropHandler = std::function<void(std::vector<std::string> paths)>;

class ShellContext : public FolderDialog {
 public:
  // The sink events go to; never null.
  virtual std::shared_ptr<events::Events> events() = 0;
  // Registers the handler for dropped paths. Each drop is delivered on a task
  // of its own; drops that arrived before a handler was set are delivered to it.
  virtual void onFileDrop(DropHandler handler) = 0;
};

// The drop half of ShellContext that both shells share: drops that arrive
// before start-up subscribed are held and handed over on subscription.
class DropRelay {
 public:
  void subscribe(DropHandler handler);
  // Delivers on a detached task of its own.
  void deliver(std::vector<std::string> paths);

 private:
  std::mutex mutex_;
  DropHandler handler_;
  std::vector<std::vector<std::string>> pending_;
};

}  // namespace taldrove::app
