#include "platform/shell/main_thread.h"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/log/log.h"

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

namespace {

#ifdef NIMBREL_THREAD_CHECKS_FATAL
std::atomic<bool> thread_checks_fatal{true};
#else
std::atomic<bool> thread_checks_fatal{false};
#endif

// The toolkit runs on the thread the process began with, in the program and in its tests
// alike; asking the main context instead would refuse the tests' calls between two turns.
bool on_initial_thread() {
  thread_local const bool initial = ::gettid() == ::getpid();
  return initial;
}

}  // namespace

void make_thread_checks_fatal() { thread_checks_fatal.store(true); }

void assert_main_thread(const char* where) {
  if (on_initial_thread()) [[likely]] return;
  if (thread_checks_fatal.load()) {
    log::error("nimbrel_lib::desktop", "the web view was reached off the main thread; aborting", {{"where", where}});
    std::fprintf(stderr, "nimbrel: %s was reached off the main thread; aborting\n", where);
    std::fflush(stderr);
    std::abort();
  }
  static std::mutex mutex;
  static std::set<std::string>* logged = new std::set<std::string>;  // threads may fault during exit
  {
    std::lock_guard lock(mutex);
    if (!logged->insert(where).second) return;
  }
  log::error("nimbrel_lib::desktop", "the web view was reached off the main thread", {{"where", where}});
}

}  // namespace nimbrel::shell
