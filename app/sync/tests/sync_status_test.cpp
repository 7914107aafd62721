/*
 * Checks how a sync status becomes the JSON record shown to a client. Each test fills a
 * SyncStatus, passes it with the paused flag to sync_status_value and compares the result.
 * Together they fix which keys are present for an empty status, which state word wins when several
 * conditions hold, and how counts, times and the authors of held deletes are written. Device names
 * come from the store that the last test fills first.
 */
#include "app/sync/sync_status.h"

#include <gtest/gtest.h>

#include "app/sync/device_names.h"

namespace nimbrel::app {
namespace {

using contracts::ChangeOrigin;
using nlohmann::json;
using syncclient::CopyState;
using syncclient::SyncStatus;

// Both helpers dereference the parse result unchecked, so they suit only well-formed literals.
codec::UtcTime at(const char* text) { return *codec::parse_rfc3339(text); }
codec::Ulid device_id(const char* text) { return *codec::Ulid::parse(text); }

TEST(SyncStatusRecord, AnEmptyStatusHasEveryKeyButTheOptionalOnes) {
  const json value = sync_status_value(SyncStatus{}, false);
  EXPECT_EQ(value, (json{{"appliedRev", 0}, {"conflicts", 0}, {"folderMissing", false}, {"keptLocal", 0},
                         {"pending", 0}, {"readOnly", false}, {"state", "synced"}, {"wipe", false}}));
  // An unset optional field is left out of the record, not written as null.
  EXPECT_EQ(value.dump().find("null"), std::string::npos);
}

TEST(SyncStatusRecord, ConflictWinsOverPausedWhichWinsOverActivity) {
  struct Case {
    CopyState state;
    bool paused;
    const char* text;
    // Defaults to false so that the rows about plain states can leave it out.
    bool holds_changes = false;
  };
  // Conflict comes first, so a paused copy in conflict still reads "conflict". Paused comes next
  // and turns synced and syncing into "offline". Held changes only replace "synced": a syncing
  // copy that holds changes still reads "syncing".
  const Case cases[] = {
      {CopyState::synced, false, "synced"},   {CopyState::syncing, false, "syncing"},
      {CopyState::offline, false, "offline"}, {CopyState::conflict, false, "conflict"},
      {CopyState::synced, true, "offline"},   {CopyState::syncing, true, "offline"},
      {CopyState::conflict, true, "conflict"},
      // A view-only copy holding changes of its own is in step but never "synced".
      {CopyState::synced, false, "held", true}, {CopyState::syncing, false, "syncing", true},
      {CopyState::offline, false, "offline", true}, {CopyState::synced, true, "offline", true},
      {CopyState::conflict, false, "conflict", true},
  };
  for (const Case& c : cases) {
    SyncStatus status;
    status.state = c.state;
    // Left unset for the other rows, since the presence of this summary is what turns "synced"
    // into "held".
    if (c.holds_changes) status.changes_held = syncclient::HeldSummary{.count = 2, .paths = {"a.md", "new.md"}};
    EXPECT_EQ(sync_status_value(status, c.paused)["state"], c.text)
        << static_cast<int>(c.state) << c.paused << c.holds_changes;
  }
}

TEST(SyncStatusRecord, CountsTimesAndHeldDeletesWithTheirAuthors) {
  // Must be stored before the status is converted, or the first author below would not read
  // "alpha".
  store_device_name(device_id("01HZX3Q7N7B0V5Y8K4W2C6M9E1"), {"alpha", "desktop"});
  SyncStatus status;
  status.conflicts = 2;
  status.conflict_copies = {"a (conflict from alpha 2026-03-01 0815).md", "b (conflict from alpha 2026-03-01 0815).png"};
  status.pending = 3;
  status.applied_rev = 41;
  status.read_only = true;
  status.kept_local = 4;
  // The quarter second is there to be dropped: the record is expected to say 08:15:00Z.
  status.last_ok = at("2026-03-01T08:15:00.250Z");
  // This text and the drift below are set only to show that they stay out of the record.
  status.last_error = "offline: not shown";
  status.view_only_drift = 9;
  status.deletes_held = syncclient::HeldSummary{.count = 1, .paths = {"a.md"}};
  syncclient::IncomingHeldSummary incoming;
  // The count is the total and may exceed the paths listed: 250 deletes with 200 paths. The two
  // authors below account for 150 + 100 = 250.
  incoming.count = 250;
  for (int i = 0; i < 200; ++i) incoming.paths.push_back("p" + std::to_string(i) + ".md");
  incoming.by = {
      {ChangeOrigin::device(device_id("01HZX3Q7N7B0V5Y8K4W2C6M9E1")), 150, at("2026-03-01T08:00:00Z"), at("2026-03-01T08:05:00Z")},
      {ChangeOrigin::job("server:nightly"), 100, at("2026-03-01T09:00:00Z"), at("2026-03-01T09:00:01Z")},
  };
  status.incoming_deletes_held = incoming;
  status.merged = {{"Plan.md", 7}, {"Trips/Lisbon.md", 9}};
  status.changes_held = syncclient::HeldSummary{.count = 201, .paths = {"a.md", "new.md"}};
  status.rename_conflicts = {{"B.md", "A.md"}};

  const json value = sync_status_value(status, false);
  EXPECT_EQ(value["conflicts"], 2);
  EXPECT_EQ(value["conflictCopies"], (json{"a (conflict from alpha 2026-03-01 0815).md", "b (conflict from alpha 2026-03-01 0815).png"}));
  EXPECT_EQ(value["pending"], 3);
  EXPECT_EQ(value["appliedRev"], 41);
  EXPECT_EQ(value["readOnly"], true);
  EXPECT_EQ(value["keptLocal"], 4);
  EXPECT_EQ(value["lastOk"], "2026-03-01T08:15:00Z");
  EXPECT_EQ(value["deletesHeld"], (json{{"count", 1}, {"paths", {"a.md"}}}));
  EXPECT_EQ(value["changesHeld"], (json{{"count", 201}, {"paths", {"a.md", "new.md"}}}));
  // The outer braces make an array of one object. With one pair of braces fewer, the two pairs
  // would become the object itself and the comparison would fail.
  EXPECT_EQ(value["renameConflicts"], (json{{{"path", "B.md"}, {"name", "A.md"}}}));
  EXPECT_EQ(value["incomingDeletesHeld"]["count"], 250);
  EXPECT_EQ(value["incomingDeletesHeld"]["paths"].size(), 200u);
  EXPECT_EQ(value["incomingDeletesHeld"]["by"],
            (json{{{"who", "alpha"},
                   {"kind", "device"},
                   {"origin", {{"device", "01HZX3Q7N7B0V5Y8K4W2C6M9E1"}}},
                   {"count", 150},
                   {"first", "2026-03-01T08:00:00Z"},
                   {"last", "2026-03-01T08:05:00Z"}},
                  {{"who", "a server-side run for nightly"},
                   {"kind", "job"},
                   {"origin", {{"job", "server:nightly"}}},
                   {"count", 100},
                   {"first", "2026-03-01T09:00:00Z"},
                   {"last", "2026-03-01T09:00:01Z"}}}));
  EXPECT_EQ(value["merged"], (json{{{"path", "Plan.md"}, {"rev", 7}}, {{"path", "Trips/Lisbon.md"}, {"rev", 9}}}));
  // Keys in byte order, and nothing of the error text or the drift.
  EXPECT_EQ(value.dump().find("not shown"), std::string::npos);
  // The json type keeps object keys sorted, so this walk gives the order in which they are
  // written. Comparing the whole list also catches an unexpected extra key, and shows that
  // folderMissing and wipe are written though nothing here sets them.
  std::vector<std::string> keys;
  for (const auto& [key, unused] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"appliedRev", "changesHeld", "conflictCopies", "conflicts", "deletesHeld",
                                            "folderMissing", "incomingDeletesHeld", "keptLocal", "lastOk", "merged",
                                            "pending", "readOnly", "renameConflicts", "state", "wipe"}));
}

}  // namespace
}  // namespace nimbrel::app
