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
#include "core/error/kind.h"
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

  // What the player chose for the window once a game it started runs:
  // "minimize" or "close" ("stay" never arrives). Only a window has anything
  // to do; the default does nothing.
  virtual void gameStarted(std::string_view /*action*/) {}

  // Long work (a sync, a verify, a download or an install) has ended and the
  // player wants to hear of it. The default sends "work:finished" with
  // `payloadJson` to the page, which shows a notification of its own when it
  // is in the background; a window shows the desktop's notification instead.
  virtual void workFinished(std::string_view title, std::string_view body, std::string_view payloadJson) {
    (void)title;
    (void)body;
    events()->emit("work:finished", std::string(payloadJson));
  }

  // Opens a folder in the desktop's file manager. Only a window can.
  virtual Result<void> openFolder(const std::string& /*path*/) {
    return failKind(kInvalidArgument, "opening a folder is only possible in the launcher's window");
  }
  // Whether openFolder can work here.
  virtual bool canOpenFolder() const { return false; }
  // Facts about the shell for the support log (e.g. "webkit sandbox: on").
  virtual std::vector<std::string> facts() const { return {}; }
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
