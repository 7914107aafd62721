#include "platform/shell/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace nimbrel::shell {

namespace {

// Tasks wait in our own queue, under our own lock, so that what a task captures is
// handed from thread to thread by a lock every tool can see; GLib only wakes the loop.
struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
};

Queue& queue() {
  static Queue* q = new Queue;  // never destroyed: threads may post during exit
  return *q;
}

gboolean run_tasks(gpointer) {
  Queue& q = queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.mutex);
    batch.swap(q.tasks);
  }
  // Only the tasks queued before this turn: a task that posts again cannot starve the loop.
  for (auto& task : batch) task();
  std::lock_guard lock(q.mutex);
  if (!q.tasks.empty()) return G_SOURCE_CONTINUE;
  q.scheduled = false;
  return G_SOURCE_REMOVE;
}

}  // namespace

void post(std::function<void()> fn) {
  Queue& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.tasks.push_back(std::move(fn));
    if (q.scheduled) return;
    q.scheduled = true;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &run_tasks, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

}  // namespace nimbrel::shell
