// The window's hand-over queue without a display: jobs posted from many
// threads run on the thread that owns the main loop, each sender's in order,
// none lost and none run by post() itself.

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "shell/gtk/ui_queue.h"

using taldrove::shell::UiQueue;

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
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ran < kSenders * kJobs && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
  }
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
  while (!ran) g_main_context_iteration(nullptr, TRUE);
  g_main_context_release(g_main_context_default());
}
