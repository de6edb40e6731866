#include "shell/gtk/ui_queue.h"

#include <glib.h>

namespace taldrove::shell {

void UiQueue::post(std::function<void()> job) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  // g_idle_add is always asynchronous (g_main_context_invoke is not, and
  // would run the job here, possibly under a caller's lock).
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, reinterpret_cast<GSourceFunc>(&UiQueue::drain), this, nullptr);
}

int UiQueue::drain(void* self) {
  auto* q = static_cast<UiQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q->mutex_);
    batch.swap(q->jobs_);
    q->scheduled_ = false;
  }
  for (auto& job : batch) job();
  return G_SOURCE_REMOVE;
}

bool UiQueue::onUiThread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace taldrove::shell
