// The window's hand-over queue without a display: jobs posted from many
// threads run on the thread that owns the main loop, each sender's in order,
// none lost and none run by post() itself.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "shell/gtk/ui_queue.h"

using taldrove::shell::UiQueue;

namespace {

// Runs the default main context until `done` holds or `limit` has passed, so
// a lost job fails the test instead of hanging it. The loop sleeps between
// events: a post from another thread wakes it, and so does the timer.
bool runLoopUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  bool expired = false;
  guint timer = g_timeout_add_seconds(
      static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

}  // namespace

TEST(UiQueue, JobsFromManyThreadsRunOnTheLoopThreadInEachSendersOrder) {
  constexpr int kSenders = 6;
  constexpr int kJobs = 2000;
  // Owning the default context makes this thread the "UI" thread.
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  UiQueue queue;
  std::vector<int> next(kSenders, 0);  // touched only by jobs, on this thread
  std::atomic<int> ran = 0;
  std::atomic<bool> outOfOrder = false, offThread = false;

  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kJobs; ++i) {
        queue.post([&, s, i] {
          if (!UiQueue::onUiThread()) offThread = true;
          if (next[s] != i) outOfOrder = true;
          next[s] = i + 1;
          ++ran;
        });
      }
    });
  }
  runLoopUntil([&] { return ran == kSenders * kJobs; }, std::chrono::seconds(60));
  for (auto& t : senders) t.join();
  g_main_context_release(g_main_context_default());

  EXPECT_EQ(ran, kSenders * kJobs);
  EXPECT_FALSE(outOfOrder);
  EXPECT_FALSE(offThread);
}

TEST(UiQueue, PostOnTheLoopThreadRunsTheJobLater) {
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  UiQueue queue;
  bool ran = false;
  queue.post([&] { ran = true; });
  EXPECT_FALSE(ran);  // a caller holding its own lock must not re-enter
  EXPECT_TRUE(runLoopUntil([&] { return ran; }, std::chrono::seconds(10))) << "the job never ran";
  g_main_context_release(g_main_context_default());
}
