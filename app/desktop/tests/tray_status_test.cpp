/*
 * Checks the one line of status that the tray shows for a state and the snapshots of its copies.
 * The state gives the quitting flag and the pause with its optional end; the snapshots give
 * activity, pending counts and problems. The first rule that matches sets the text and the icon's
 * kind, while the pending count is added up over all copies whichever rule wins. The table
 * therefore pairs conditions to fix their order.
 */
#include "app/desktop/tray_status.h"

#include <gtest/gtest.h>

#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "app/desktop/tests/desktop_test_support.h"
#include "platform/codec/rfc3339.h"

namespace nimbrel::app::desktop {
namespace {

using Activity = CopySyncSnapshot::Activity;

// Snapshots are filled by position: activity, pending count, then flags for a missing folder, held
// outgoing deletes and held incoming deletes, then the counts of conflict copies, changes kept
// here and files skipped. A new field put in the middle of the struct would shift these values
// without an error wherever the types convert.
CopySyncSnapshot copy(Activity activity, std::uint64_t pending = 0) { return {activity, pending, false, false, false}; }
// The activity is synced on purpose, so that the flag alone has to bring up the attention line.
CopySyncSnapshot missing_folder() { return {Activity::synced, 0, true, false, false}; }
CopySyncSnapshot holding_outgoing(std::uint64_t pending) { return {Activity::syncing, pending, false, true, false}; }
CopySyncSnapshot holding_incoming() { return {Activity::offline, 0, false, false, true}; }
CopySyncSnapshot conflicted(std::uint64_t copies) { return {Activity::conflict, 0, false, false, false, copies}; }
CopySyncSnapshot holding_changes(std::uint64_t n) { return {Activity::synced, 0, false, false, false, 0, n}; }
CopySyncSnapshot skipping(std::uint64_t n) { return {Activity::synced, 0, false, false, false, 0, 0, n}; }

// Local time two and a half hours ahead of UTC while one of these lives.
class FixedZone {
 public:
  // POSIX writes the offset with the sign turned round, so "-02:30" is ahead of UTC: 11:35Z
  // becomes 14:05. The C library takes up the new variable when tzset is called.
  FixedZone() {
    zone_.emplace("TZ", "XYZ-02:30");
    ::tzset();
  }
  ~FixedZone() {
    // The variable is put back first and tzset then reads it. In the other order the library would
    // keep the test's zone for later tests.
    zone_.reset();
    ::tzset();
  }

 private:
  // Optional so that the destructor can end it before calling tzset; a plain member would be
  // destroyed only after the destructor's body.
  std::optional<app::testing::ScopedEnv> zone_;
};

// Precedence, as the cases show it: quitting, a missing folder or held deletes, pause, no copies,
// syncing, offline, the attention lines, waiting. For example, one copy synced with 2 pending and
// one with a conflict give the conflict text but still count 2. Conflict counts add up too, 1 and
// 2 making "3 conflicts".
TEST(TrayStatus, FirstMatchingLineWins) {
  const auto deadline = *codec::parse_rfc3339("2026-03-01T11:35:00Z");
  struct Case {
    const char* name;
    bool quitting = false;
    bool paused = false;
    std::optional<codec::UtcTime> until{};
    std::vector<CopySyncSnapshot> copies{};
    TrayStatus expected;
  };
  const std::vector<Case> cases = {
      {"quitting while a copy holds deletes", true, false, {}, {holding_outgoing(4)},
       {"Finishing sync, then quitting\u2026", "syncing", 4}},
      {"paused while a folder is missing", false, true, {}, {missing_folder(), copy(Activity::syncing)},
       {"Paused: needs you", "attention", 0}},
      {"incoming deletes held", false, false, {}, {copy(Activity::synced, 1), holding_incoming()},
       {"Paused: needs you", "attention", 1}},
      {"paused with an end, in local time", false, true, deadline, {copy(Activity::syncing)},
       {"Sync paused until 14:05", "paused", 0}},
      {"paused until resumed", false, true, {}, {copy(Activity::synced, 2)}, {"Sync paused", "paused", 2}},
      {"paused with no copy open", false, true, {}, {}, {"Sync paused", "paused", 0}},
      {"an end left over from a pause that is over", false, false, deadline, {},
       {"No vault synced on this device", "none", 0}},
      {"no copy to look at", false, false, {}, {}, {"No vault synced on this device", "none", 0}},
      {"syncing beats offline", false, false, {}, {copy(Activity::offline), copy(Activity::syncing, 3)},
       {"Syncing\u2026", "syncing", 3}},
      {"offline beats waiting", false, false, {}, {copy(Activity::synced, 2), copy(Activity::offline)},
       {"Offline", "offline", 2}},
      {"pending counts add up", false, false, {}, {copy(Activity::synced, 2), copy(Activity::synced, 3)},
       {"5 waiting", "waiting", 5}},
      // As the window's status bar says it, never "Synced" over these.
      {"conflicts beat waiting", false, false, {}, {copy(Activity::synced, 2), conflicted(1)},
       {"Needs attention \u00b7 1 conflict", "attention", 2}},
      {"conflict copies add up", false, false, {}, {conflicted(1), conflicted(2)},
       {"Needs attention \u00b7 3 conflicts", "attention", 0}},
      {"a conflict state without copies counted", false, false, {}, {copy(Activity::conflict)},
       {"Needs attention", "attention", 0}},
      {"a view-only copy's own changes", false, false, {}, {copy(Activity::synced), holding_changes(2)},
       {"2 changes stay on this device: you can only read this vault", "attention", 0}},
      {"files that do not sync", false, false, {}, {skipping(2)},
       {"2 files not synced here", "attention", 0}},
      {"one of each", false, false, {}, {holding_changes(1), skipping(1)},
       {"1 change stays on this device: you can only read this vault \u00b7 1 file not synced here", "attention", 0}},
  };

  // Outside the loop, so it covers every case; only the pause with an end puts a clock time in its
  // text.
  FixedZone zone;
  for (const auto& c : cases) {
    app::testing::StateFixture fixture;
    const auto state = fixture.make();
    state->quitting = c.quitting;
    state->pause.paused.send(c.paused);
    **state->pause.until.lock() = c.until;
    EXPECT_EQ(tray_status_text(*state, c.copies), c.expected) << c.name;
  }
}

// The deadline is stored before the lock is poisoned, so a value is there to be found. The text
// must still be the one without a time: a poisoned end counts as no end, and the pause itself is
// kept.
TEST(TrayStatus, UnreadableDeadlineShowsAPauseWithoutEnd) {
  app::testing::StateFixture fixture;
  const auto state = fixture.make();
  state->pause.paused.send(true);
  **state->pause.until.lock() = *codec::parse_rfc3339("2026-03-01T11:35:00Z");
  app::testing::poison(state->pause.until);
  EXPECT_EQ(tray_status_text(*state, {}).text, "Sync paused");
}

}  // namespace
}  // namespace nimbrel::app::desktop
