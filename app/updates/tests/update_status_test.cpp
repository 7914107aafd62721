/*
 * Feeds a table of preference states to update_status_json and compares the whole JSON object it
 * returns. Each case starts from a default Prefs, edits it through its `set` function, builds a
 * state from it and names an install kind, while the running version is "0.1.1" throughout.
 * Because whole objects are compared, a key that appears without being expected fails a case just
 * as a missing one does.
 */
#include "app/updates/update_status.h"

#include <gtest/gtest.h>

#include "app/state/tests/state_test_support.h"

namespace nimbrel::app::updates {
namespace {

// The defaults "n" and "d" are what the expected "notes" and "date" show when a case passes no
// text of its own.
Offer offer(std::string version, std::string source, std::string notes = "n", std::string date = "d") {
  Offer o;
  o.release.version = std::move(version);
  o.release.notes = std::move(notes);
  o.release.date = std::move(date);
  o.source = std::move(source);
  return o;
}

TEST(UpdateStatus, ShowsWhatTheSettingsRecord) {
  app::testing::StateFixture f;
  // The last case points its previous copy at this file, so the path exists on disk when the
  // status is built.
  app::testing::write_file(f.dir / "kept", "old");
  struct Case {
    std::string name;
    std::function<void(Prefs&)> set;
    std::string kind;
    nlohmann::json expected;
  };
  const std::vector<Case> cases = {
      {"fresh", [](Prefs&) {}, "updater",
       {{"channel", "stable"}, {"current", "0.1.1"}, {"install", "updater"}, {"mode", "ask"}}},
      {"apt copy", [](Prefs&) {}, "apt",
       {{"channel", "stable"}, {"current", "0.1.1"}, {"install", "apt"},
        {"instruction", "sudo apt update && sudo apt upgrade nimbrel"}, {"mode", "ask"}}},
      {"manual copy", [](Prefs&) {}, "manual",
       {{"channel", "stable"}, {"current", "0.1.1"}, {"install", "manual"},
        {"instruction", "This copy cannot update itself; install the new version the way you installed this one."},
        {"mode", "ask"}}},
      {"kind differing in case", [](Prefs&) {}, "Apt",
       {{"channel", "stable"}, {"current", "0.1.1"}, {"install", "Apt"}, {"mode", "ask"}}},
      {"compatible and held back",
       [](Prefs& p) {
         p.updates = {UpdateMode::automatic, Channel::testing};
         // With both offers set, "available" and "source" come from the compatible one, and the
         // held-back one shows through its version alone. The names are given as B, A and expected
         // in that order, so sorting them would fail here.
         p.update_state.compatible = offer("0.2.0", "https://a");
         p.update_state.held_back = offer("0.3.0", "https://b");
         p.update_state.held_back_by = {"B", "A"};
         p.update_state.last_check = "2026-12-17T10:00:00.5+00:00";
       },
       "updater",
       {{"available", {{"date", "d"}, {"notes", "n"}, {"version", "0.2.0"}}}, {"channel", "testing"},
        {"current", "0.1.1"}, {"heldBackBy", {"B", "A"}}, {"heldBackVersion", "0.3.0"}, {"install", "updater"},
        {"lastCheck", "2026-12-17T10:00:00.5+00:00"}, {"mode", "auto"}, {"source", "https://a"}}},
      {"held back alone, nobody named",
       [](Prefs& p) { p.update_state.held_back = offer("0.3.0", "https://b", "", ""); }, "updater",
       {{"available", {{"date", ""}, {"notes", ""}, {"version", "0.3.0"}}}, {"channel", "stable"},
        {"current", "0.1.1"}, {"install", "updater"}, {"mode", "ask"}, {"source", "https://b"}}},
      {"pending, installed elsewhere, previous kept",
       [&](Prefs& p) {
         p.updates.mode = UpdateMode::off;
         p.update_state.pending = Pending{"0.2.0", "linux-x86_64", "/x", "s", "", "https://a", false};
         p.update_state.installed = Installed{"0.1.0", "0.1.1 ", "notes"};
         p.update_state.previous = Previous{"0.1.0", f.dir / "kept"};
       },
       "updater",
       {{"channel", "stable"}, {"current", "0.1.1"}, {"install", "updater"}, {"mode", "off"}, {"previous", "0.1.0"},
        {"ready", "0.2.0"}}},
  };
  // Prefs and state are built anew for each case, so nothing set by one case leaks into the next.
  // The fixture is shared and must outlive the loop, since the last `set` captures it by
  // reference.
  for (const Case& c : cases) {
    Prefs prefs;
    c.set(prefs);
    auto state = f.make(prefs);
    EXPECT_EQ(update_status_json(*state, "0.1.1", c.kind), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace nimbrel::app::updates
