#pragma once
// The deletion guard: one task per open copy that, once a second, compares the copy's sync
// status with the one it showed last. A missing folder or deletes newly held in either
// direction raise a notice with a link to the copy; every change goes to the front end as a
// "sync" event; held deletes by devices never named send one look-up of the server's device
// list; a synced shared vault publishes free/busy; in the desktop run the copy's folder is
// rescanned every 15 s. It ends when the copy's `wake` is set.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/task_clock.h"

namespace nimbrel::app {

using SharedState = std::shared_ptr<AppState>;

inline constexpr std::string_view guards_log_target = "nimbrel_lib::guards";

struct GuardNotice {
  std::string title;
  std::string body;
  std::string link;  // "nimbrel://sync?vault={}"
  friend bool operator==(const GuardNotice&, const GuardNotice&) = default;
};

// Free/busy publishing, which the calendars supply.
using PublishFreeBusy = std::function<runtime::asio::awaitable<void>(SharedState)>;

// What the guard reaches beyond the state and the copy; tests put their own in.
struct GuardServices {
  std::shared_ptr<runtime::TaskClock> clock;
  // Shows one notice through the state's desktop handle; the failure's text.
  std::function<Result<void, std::string>(const AppState&, const GuardNotice&)> notify;
  // Run after a shared vault's copy has synced; empty: nothing is published.
  PublishFreeBusy publish_free_busy;
};

// The steady clock, the program's notifications (standard output in a headless run) and the
// free/busy publishing given.
GuardServices program_guard_services(PublishFreeBusy publish_free_busy = {});

// The task's own state between ticks.
struct GuardRun {
  SharedState state;
  std::shared_ptr<OpenCopy> copy;
  GuardServices services;
  std::chrono::seconds since_rescan{0};
};

// One tick's work, after its one-second wait.
runtime::asio::awaitable<void> guard_tick(GuardRun& run);

// The task: a tick one second after the previous one ended, until the copy's `wake` is set.
runtime::asio::awaitable<void> deletion_guard(SharedState state, std::shared_ptr<OpenCopy> copy,
                                              GuardServices services);

// Starts the copy's guard; nobody awaits it.
void spawn_deletion_guard(const runtime::asio::any_io_executor& executor, SharedState state,
                          std::shared_ptr<OpenCopy> copy, GuardServices services);

}  // namespace nimbrel::app
