/*
 * Pausing and resuming take one path: under the settings write lock the pause goes to prefs.json
 * and then into the PauseState, whose generation marks that change. A timed pause also starts a
 * task that carries this generation and a weak reference to the state, sleeps in steps and ends
 * the pause only if the generation still matches. Status events go out and timers start after the
 * settings lock is released.
 */
#include "app/background/pause.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/settings/data_paths.h"
#include "app/settings/prefs_file.h"
#include "app/sync/sync_status.h"
#include "app/shell/ui_event.h"
#include "app/vaults/open_copy.h"
#include "platform/log/log.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::background {
namespace {

namespace asio = runtime::asio;
using Nanoseconds = std::chrono::nanoseconds;

codec::UtcTime wall_now() {
  return std::chrono::time_point_cast<Nanoseconds>(std::chrono::system_clock::now());
}

// How long from `now` until `deadline`; zero once it has come, the longest duration when the
// distance does not fit one.
Nanoseconds time_until(codec::UtcTime deadline, codec::UtcTime now) {
  // With the deadline later than now, the subtraction overflows only when now lies before the
  // epoch: the last instant minus -1 ns needs one more than a 64-bit count holds.
  if (deadline <= now) return Nanoseconds::zero();
  Nanoseconds::rep gap = 0;
  if (__builtin_sub_overflow(deadline.time_since_epoch().count(), now.time_since_epoch().count(), &gap)) {
    return Nanoseconds::max();
  }
  return Nanoseconds(gap);
}

// Sets the stored pause in the settings and writes them.
Result<void, ShellError> store_pause(Prefs& prefs, const AppState& state, std::optional<SyncPause> pause) {
  // The caller holds the settings write lock. The value in memory changes before the write, so a
  // caller that must undo a failure keeps the old one.
  prefs.sync_pause = std::move(pause);
  return write_prefs(prefs_path(state.data_dir), prefs);
}

// Executor and clock are copied out, each under its own short lock, before the task starts. The
// task gets only a weak reference, so a sleeping timer does not keep the state alive.
void arm_pause_timer(const SharedState& state, codec::UtcTime deadline, std::uint64_t generation) {
  std::optional<asio::any_io_executor> executor;
  if (auto slot = state->pause.timer_executor.lock()) executor = **slot;
  if (!executor) {
    log::warn(background_log_target, "pause timer not armed: no runtime recorded");
    return;
  }
  std::shared_ptr<runtime::TaskClock> clock;
  if (auto slot = state->pause.timer_clock.lock()) clock = **slot;
  if (!clock) clock = runtime::steady_task_clock();
  auto handle = runtime::spawn_task(*executor, pause_timer(state, deadline, generation, std::move(clock)));
  // The handle of a timer that gave way is dropped: that timer ends at its generation check.
  if (auto slot = state->pause.timer.lock()) **slot = std::move(handle);
}

// Steps 2 to 7 of the timer, once its deadline has come.
void end_timed_pause(const std::weak_ptr<AppState>& weak, std::uint64_t generation) {
  const SharedState state = weak.lock();
  if (!state) return;
  PauseState& pause = state->pause;
  // A first look without the settings lock; the generation is compared again under it, because
  // another change can come in while this one waits.
  if (pause.generation.load() != generation || !pause.paused.get()) return;
  {
    auto lock = state->prefs_lock.write();
    // Changes are made under the settings lock, so a change that got in first shows here.
    if (lock && pause.generation.load() != generation) return;
    // Unlike a requested change, this one does not depend on the settings: a poisoned lock or a
    // failed write still ends the pause in the state.
    pause.set(false, std::nullopt);
    if (lock) (void)store_pause(**lock, *state, std::nullopt);
  }
  log::info(background_log_target, "sync pause ended");
  emit_sync_statuses(*state);
}

}  // namespace

// Expects `now` at or after the epoch, so that the distance to the last instant fits.
codec::UtcTime pause_deadline(codec::UtcTime now, std::uint32_t minutes) {
  const auto last = codec::UtcTime::max();
  // 4294967295 minutes are about 2.6e20 ns, beyond a 64-bit count: compare in minutes.
  const auto room = std::chrono::duration_cast<std::chrono::minutes>(last - now);
  // The room is cut to whole minutes, so equality already counts as too far. With 90.5 minutes
  // left, 90 gives the last instant and 89 is added without overflow.
  if (std::chrono::minutes(minutes) >= room) return last;
  return now + std::chrono::minutes(minutes);
}

void emit_sync_statuses(AppState& state) {
  if (!state.events) return;
  for (const auto& copy : state.open_copies()) {
    emit_ui_event(*state.events, UiEvent{UiEvent::Sync{copy->vault, copy_status(*copy)}});
  }
}

Result<void, ShellError> pause_sync(const SharedState& state, std::optional<std::uint32_t> minutes) {
  std::optional<codec::UtcTime> deadline;
  // Taken before the wait for the lock, so the minutes count from the call. Zero minutes gives a
  // deadline that the timer finds already reached.
  if (minutes) deadline = pause_deadline(wall_now(), *minutes);
  std::uint64_t generation = 0;
  {
    auto lock = state->prefs_lock.write();
    if (!lock) return fail(ShellError::internal("prefs lock"));
    Prefs& prefs = **lock;
    std::optional<SyncPause> before = prefs.sync_pause;
    if (auto written = store_pause(prefs, *state, SyncPause{deadline}); !written) {
      prefs.sync_pause = std::move(before);
      return fail(std::move(written.error()));
    }
    // Set under the same lock as the write, so file and state see changes in the same order. The
    // generation kept is this change's own, and a timer armed after a later change gives way.
    generation = state->pause.set(true, deadline);
  }
  if (minutes) {
    log::info(background_log_target, "sync paused", {{"minutes", *minutes}});
  } else {
    log::info(background_log_target, "sync paused", {{"minutes", "none"}});
  }
  emit_sync_statuses(*state);
  if (deadline) arm_pause_timer(state, *deadline, generation);
  return {};
}

// No timer is cancelled here: one still asleep finds the generation moved when it wakes and ends
// by itself.
Result<void, ShellError> resume_sync(const SharedState& state) {
  {
    auto lock = state->prefs_lock.write();
    if (!lock) return fail(ShellError::internal("prefs lock"));
    Prefs& prefs = **lock;
    std::optional<SyncPause> before = prefs.sync_pause;
    if (auto written = store_pause(prefs, *state, std::nullopt); !written) {
      prefs.sync_pause = std::move(before);
      return fail(std::move(written.error()));
    }
    state->pause.set(false, std::nullopt);
  }
  log::info(background_log_target, "sync resumed");
  emit_sync_statuses(*state);
  return {};
}

// A null clock makes arming fall back to the steady clock.
void set_pause_runtime(AppState& state, asio::any_io_executor executor, std::shared_ptr<runtime::TaskClock> clock) {
  if (auto slot = state.pause.timer_executor.lock()) **slot = std::move(executor);
  if (auto slot = state.pause.timer_clock.lock()) **slot = std::move(clock);
}

asio::awaitable<void> restore_sync_pause(SharedState state) {
  asio::any_io_executor here = co_await asio::this_coro::executor;
  // Only an empty slot is filled, so an executor recorded earlier by set_pause_runtime stays.
  if (auto slot = state->pause.timer_executor.lock(); slot && !**slot) **slot = std::move(here);
  if (const auto deadline = sync_pause_state(state->pause)) {
    arm_pause_timer(state, *deadline, state->pause.generation.load());
    co_return;
  }
  // Either nothing is stored or the pause in force has no deadline; both stay as they are.
  if (!state->prefs().sync_pause || state->pause.paused.get()) co_return;
  // The stored pause has run out.
  if (auto lock = state->prefs_lock.write()) (void)store_pause(**lock, *state, std::nullopt);
}

asio::awaitable<void> pause_timer(std::weak_ptr<AppState> state, codec::UtcTime deadline, std::uint64_t generation,
                                  std::shared_ptr<runtime::TaskClock> clock) {
  Nanoseconds left = time_until(deadline, wall_now());
  while (left > Nanoseconds::zero()) {
    // A deadline 30 hours away takes a sleep of 24 hours and one of 6. If the wall clock moved 26
    // hours during the first, the smaller remainder, 4 hours, is used.
    const Nanoseconds step = std::min<Nanoseconds>(left, longest_timer_sleep);
    const auto start = clock->now();
    if (!co_await clock->sleep_until(start + step)) co_return;
    // Time passes on the task clock; the wall clock also counts a suspended machine.
    left = std::min(left - std::chrono::duration_cast<Nanoseconds>(clock->now() - start),
                    time_until(deadline, wall_now()));
    // The strong reference lives only to the end of this pass, so none is held during a sleep.
    const SharedState alive = state.lock();
    if (!alive || alive->pause.generation.load() != generation) co_return;
  }
  end_timed_pause(state, generation);
}

}  // namespace nimbrel::app::background
