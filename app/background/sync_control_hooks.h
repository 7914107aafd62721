#pragma once
// What the desktop run's tray and quit flow reach of sync control: the copies' snapshots for
// the status line, waking their loops, and letting their cycles finish before the exit.
#include <chrono>
#include <memory>
#include <vector>

#include "app/desktop/desktop_hooks.h"
#include "app/startup/state_construction.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/task_clock.h"

namespace nimbrel::app::background {

// How long quitting waits for the cycles in progress, all loops together.
inline constexpr std::chrono::seconds quit_wait_limit{60};

// The status snapshots of the open copies that are not paused on their own.
std::vector<desktop::CopySyncSnapshot> sync_snapshots(AppState& state);

// Unless background sync is paused, asks the loop of every open copy that is not paused on
// its own for a cycle.
void wake_copies(AppState& state);

// Raises every open copy's close signal (the copies stay open), takes their loop tasks and
// waits until all have ended or `limit` has passed on `clock`. Answers whether they ended.
// Loops still running are left to end with the process.
runtime::asio::awaitable<bool> finish_sync_cycles(SharedState state, std::shared_ptr<runtime::TaskClock> clock,
                                                  runtime::Clock::duration limit = quit_wait_limit);

}  // namespace nimbrel::app::background
