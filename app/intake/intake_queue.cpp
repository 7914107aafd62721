/*
 * Runs intake jobs one at a time on a single worker thread, started by the first post. Posting
 * threads, the worker and wait_idle share one mutex and one condition variable, and a job runs
 * with the mutex released, so posting does not wait for a copy. The hooks wrap each link or path
 * in a job that first clears the intake folder if no earlier job has.
 */
#include "app/intake/intake.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/desktop/desktop_hooks.h"
#include "platform/log/log.h"

namespace nimbrel::app::intake {
namespace {

constexpr std::string_view queue_log_target = "nimbrel_lib::intake";

}  // namespace

struct IntakeQueue::Inner {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  bool running = false;  // a job is out of the list and not done yet
  bool stopping = false;
  std::thread worker;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !jobs.empty(); });
      // Reached with an empty list only when stopping, so jobs still queued at destruction run
      // before the worker ends.
      if (jobs.empty()) return;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      // Set under the same lock that took the job out, so wait_idle cannot find the list empty
      // while the job has yet to run.
      running = true;
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        log::warn(queue_log_target, "intake job failed", {{"error", std::string(e.what())}});
      }
      lock.lock();
      running = false;
      changed.notify_all();
    }
  }
};

// The worker starts with the first job: most runs never take anything in.
IntakeQueue::IntakeQueue() : inner_(std::make_unique<Inner>()) {}

IntakeQueue::~IntakeQueue() {
  {
    std::lock_guard lock(inner_->mutex);
    inner_->stopping = true;
  }
  inner_->changed.notify_all();
  // Inner must outlive the worker, which uses it through a plain pointer; a queue that was never
  // posted to has nothing to join.
  if (inner_->worker.joinable()) inner_->worker.join();
}

void IntakeQueue::post(std::function<void()> job) {
  {
    std::lock_guard lock(inner_->mutex);
    inner_->jobs.push_back(std::move(job));
    // Started under the lock, so two first posts cannot both start a worker.
    if (!inner_->worker.joinable()) inner_->worker = std::thread([inner = inner_.get()] { inner->run(); });
  }
  inner_->changed.notify_all();
}

void IntakeQueue::wait_idle() {
  std::unique_lock lock(inner_->mutex);
  // Must not be called from a job: running stays true until that job returns, so the wait would
  // never end.
  inner_->changed.wait(lock, [&] { return inner_->jobs.empty() && !inner_->running; });
}

IntakeHooks intake_hooks() {
  auto queue = std::make_shared<IntakeQueue>();
  // Read and set only by the queue's one worker.
  auto cleared = std::make_shared<bool>(false);
  auto first_clears = [cleared](AppState& state) {
    if (*cleared) return;
    *cleared = true;
    clear_intake(state.data_dir);
  };
  return {.queue = queue,
          .handle_deep_link =
              [queue, first_clears](SharedState state, std::string link) {
                if (!state) return;
                // The job holds the state until it has run, but not the queue: if the worker
                // dropped the last reference, the queue's destructor would join its own thread.
                queue->post([first_clears, state = std::move(state), link = std::move(link)] {
                  first_clears(*state);
                  handle_deep_link(*state, link);
                });
              },
          .copy_to_intake =
              [queue, first_clears](SharedState state, std::string path) {
                if (!state) return;
                queue->post([first_clears, state = std::move(state), path = std::move(path)] {
                  first_clears(*state);
                  copy_to_intake(*state, path);
                });
              }};
}

}  // namespace nimbrel::app::intake
