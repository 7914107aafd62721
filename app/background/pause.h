#pragma once
// The background pause of every copy: pausing for some minutes or until resumed, resuming,
// the timer that ends a timed pause, and putting a stored pause back in force at start.
//
// The pause lives in the state's PauseState and in prefs.json under "syncPause". Both
// change together: a change that prefs.json cannot take is refused and changes nothing, so
// what runs never differs from what a restart would restore. Changes take the settings
// write lock and then, briefly, the pause's own (never the other way round).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "app/startup/state_construction.h"
#include "platform/base/result.h"
#include "platform/codec/rfc3339.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::background {

// A timer never sleeps longer than this at a time, so that a far deadline neither overflows
// the clock nor outlives a change of the wall clock by more than a day.
inline constexpr std::chrono::hours longest_timer_sleep{24};

// `minutes` after `now`; the last instant UtcTime holds when that lies beyond it.
codec::UtcTime pause_deadline(codec::UtcTime now, std::uint32_t minutes);

// Pauses background sync for `minutes` (none: until resumed), replacing any pause in force:
// prefs.json first, then the state, a "sync paused" log line, a "sync" event per open copy
// and, for a timed pause, its timer. Fails with internal "prefs lock" or the writer's
// error, and then nothing changed.
Result<void, ShellError> pause_sync(const SharedState& state, std::optional<std::uint32_t> minutes);

// Ends any pause the same way ("sync resumed"), also when none is in force.
Result<void, ShellError> resume_sync(const SharedState& state);

// At start, once the state exists: records the runtime that timers run on, arms the timer
// of a timed pause still running, keeps a pause until resumed, and removes a stored pause
// that has run out from prefs.json (silently, failures dropped).
runtime::asio::awaitable<void> restore_sync_pause(SharedState state);

// Records where pause timers run and what they sleep on (the start-up's runtime and the
// steady clock unless told otherwise).
void set_pause_runtime(AppState& state, runtime::asio::any_io_executor executor,
                       std::shared_ptr<runtime::TaskClock> clock);

// Sleeps until `deadline` (a day at a time, on `clock`), then ends the pause unless the
// state is gone, a later change came first (`generation` moved) or nothing is paused.
runtime::asio::awaitable<void> pause_timer(std::weak_ptr<AppState> state, codec::UtcTime deadline,
                                           std::uint64_t generation, std::shared_ptr<runtime::TaskClock> clock);

// Sends each open copy's status record as a "sync" event.
void emit_sync_statuses(AppState& state);

}  // namespace nimbrel::app::background
