/*
 * Checks how settings sent by the front end are merged, first on a bare Prefs through
 * `merge_prefs`, then through the prefs_put and prefs_get commands on a state with a data folder.
 * The command tests compare three things that can drift apart: the answer, the settings in memory
 * and the file on disk.
 */
#include "app/commands/prefs_commands.h"

#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "app/commands/run_command.h"
#include "app/state/tests/state_test_support.h"

namespace nimbrel::app::commands {
namespace {

using nimbrel::app::testing::read_file;

// Goes through `prefs_view`, so the tests compare what a caller of the commands gets to see, not
// the whole of Prefs.
nlohmann::json view_json(const Prefs& prefs) { return *json::to_value(prefs_view(prefs)); }

// A known key is taken only if its value has the right type, and otherwise the old value stays.
// Keys the back end keeps for itself are dropped, and unknown keys are stored as they came, null
// included.
TEST(MergePrefs, EachKeyByItsOwnRule) {
  struct Case {
    const char* incoming;
    const char* view;  // the whole view afterwards, from the defaults
  };
  // Left without its closing brace, so that `with` can add further keys before closing it;
  // `with("")` is the plain defaults.
  const char* defaults = R"({"fontSize": 16, "language": "en", "layout": "three-pane", "onboarded": false, "theme": "dark")";
  const auto with = [&](const char* more) { return std::string(defaults) + more + "}"; };
  // A font size must be a whole number that is not negative, and keeps its low 32 bits: 4294967297
  // is 2^32 + 1 and becomes 1. The text 1e1 equals ten, but JSON parsing makes it a floating-point
  // number, so it is ignored like 14.5.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", with("")},
      {R"({"theme": "light", "layout": "two-pane", "language": "de"})",
       R"({"fontSize": 16, "language": "de", "layout": "two-pane", "onboarded": false, "theme": "light"})"},
      {R"({"fontSize": 14})", R"({"fontSize": 14, "language": "en", "layout": "three-pane", "onboarded": false, "theme": "dark"})"},
      {R"({"fontSize": 4294967297})", R"({"fontSize": 1, "language": "en", "layout": "three-pane", "onboarded": false, "theme": "dark"})"},
      {R"({"fontSize": 14.5})", with("")},
      {R"({"fontSize": -3})", with("")},
      {R"({"fontSize": 1e1})", with("")},
      {R"({"fontSize": "14"})", with("")},
      {R"({"theme": 3, "layout": null, "language": ["x"]})", with("")},
      {R"({"onboarded": "true"})", with("")},
      {R"({"onboarded": true})", R"({"fontSize": 16, "language": "en", "layout": "three-pane", "onboarded": true, "theme": "dark"})"},
      // Settings the back end keeps for itself, and other settings fields: never kept.
      {R"({"updates": {"mode": "off"}, "profiles": [], "syncPause": null, "appTunnels": {}, "updateState": 1,
           "accountLists": {}, "closeNoticeShown": true, "autostartDefaulted": true, "deviceName": "x",
           "servers": [], "providers": [], "vaultPrefs": {}, "freeBusy": false})",
       with("")},
      {R"({"accent": null, "Theme": "red", "sidebar": {"width": 3}})",
       with(R"(, "Theme": "red", "accent": null, "sidebar": {"width": 3})")},
  };
  for (const auto& [incoming, view] : cases) {
    Prefs prefs;
    merge_prefs(prefs, nlohmann::json::parse(incoming));
    // Parsing the expected text and dumping it again sorts its keys, so their order in the table
    // does not matter. Comparing text also tells 16 from 16.0, which are equal as JSON values.
    EXPECT_EQ(view_json(prefs).dump(), nlohmann::json::parse(view).dump()) << incoming;
    // The view leaves these two fields out, so a merge that wrongly took them would show only in
    // the record itself.
    EXPECT_EQ(prefs.updates, UpdatePrefs{}) << incoming;
    EXPECT_FALSE(prefs.close_notice_shown) << incoming;
  }
}

TEST(MergePrefs, KeptKeysAccumulateAndAreReplaced) {
  Prefs prefs;
  merge_prefs(prefs, nlohmann::json::parse(R"({"a": 1, "b": 2})"));
  merge_prefs(prefs, nlohmann::json::parse(R"({"b": null})"));
  // A null replaces the 2 under "b" and does not remove the key, while "a" survives a merge that
  // does not mention it.
  EXPECT_EQ(prefs.extra, (std::map<std::string, nlohmann::json>{{"a", 1}, {"b", nullptr}}));
}

class PrefsCommandTest : public ::testing::Test {
 protected:
  CommandResult run(std::string_view name, nlohmann::json args) {
    return fixture.wait(run_command(state, name, std::move(args)));
  }
  // Must be declared before `state`, whose initializer calls it.
  nimbrel::app::testing::StateFixture fixture;
  SharedState state = fixture.make();
};

TEST_F(PrefsCommandTest, PutMergesWritesAndAnswersTheView) {
  const auto answer = run("prefs_put", {{"prefs", {{"theme", "light"}, {"zoom", nullptr}}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["theme"], "light");
  // The stored value is null, so only the presence of the key shows that it was kept.
  EXPECT_TRUE(answer->contains("zoom"));
  EXPECT_EQ(run("prefs_get", nlohmann::json::object()), *answer);
  // The file reads back as the same settings, kept key after the fields.
  const std::string text = read_file(prefs_path(state->data_dir));
  const auto stored = Prefs::deserialize(text);
  ASSERT_TRUE(stored);
  EXPECT_EQ(view_json(*stored), *answer);
  EXPECT_GT(text.find("\"zoom\""), text.find("\"updates\""));
}

TEST_F(PrefsCommandTest, AnEmptyObjectStillWritesTheFile) {
  ASSERT_TRUE(run("prefs_put", {{"prefs", nlohmann::json::object()}}));
  // Nothing changed in the merge, yet the file appears: the write does not depend on a difference.
  EXPECT_TRUE(std::filesystem::exists(prefs_path(state->data_dir)));
}

TEST_F(PrefsCommandTest, PutRefusesWhatIsNotAnObject) {
  // One of each JSON kind that is not an object, null among them: it does not count as an empty
  // object.
  for (const char* prefs : {"[]", "null", "\"x\"", "3", "true"}) {
    const auto answer = run("prefs_put", {{"prefs", nlohmann::json::parse(prefs)}});
    ASSERT_FALSE(answer) << prefs;
    EXPECT_EQ(answer.error(), ShellError::bad_request("prefs must be an object")) << prefs;
  }
  // The refusal comes before any write, so not even a file of defaults is left behind.
  EXPECT_FALSE(std::filesystem::exists(prefs_path(state->data_dir)));
}

TEST_F(PrefsCommandTest, AFailedWriteKeepsTheMergeInMemoryAndTheFileAsItWas) {
  // A folder where the temporary file would go: the write cannot replace prefs.json.
  ASSERT_TRUE(run("prefs_put", {{"prefs", {{"theme", "light"}}}}));
  const std::string before = read_file(prefs_path(state->data_dir));
  // The inner folder keeps the outer one from being empty, so it can neither be opened as a file
  // nor taken away by a plain remove.
  std::filesystem::create_directories(state->data_dir / "prefs.json.tmp" / "x");
  const auto answer = run("prefs_put", {{"prefs", {{"theme", "blue"}}}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, ErrorCode::internal);
  EXPECT_TRUE(answer.error().message().starts_with("io: ")) << answer.error();
  EXPECT_EQ(read_file(prefs_path(state->data_dir)), before);
  // Memory and disk now differ: the merge ran before the write failed and is not undone, so the
  // reader answers "blue" while the file still says "light".
  EXPECT_EQ((*run("prefs_get", nlohmann::json::object()))["theme"], "blue");
}

TEST_F(PrefsCommandTest, APoisonedLockChangesNothing) {
  nimbrel::app::testing::poison(state->prefs_lock);
  const auto answer = run("prefs_put", {{"prefs", {{"theme", "light"}}}});
  ASSERT_FALSE(answer);
  // The writer reports the poisoned lock as an error, where the reader below still answers.
  EXPECT_EQ(answer.error(), ShellError::internal("prefs lock"));
  EXPECT_FALSE(std::filesystem::exists(prefs_path(state->data_dir)));
  // The reader falls back on the defaults.
  EXPECT_EQ(run("prefs_get", nlohmann::json::object()), view_json(Prefs{}));
}

TEST_F(PrefsCommandTest, ConcurrentPutsBothLand) {
  // Both tasks are started before either is joined, so they may overlap. If each merged into a
  // copy taken before the other finished, one key would be lost.
  auto first = runtime::spawn_task(fixture.runner.executor(),
                          run_command(state, "prefs_put", {{"prefs", {{"a", 1}}}}));
  auto second = runtime::spawn_task(fixture.runner.executor(),
                           run_command(state, "prefs_put", {{"prefs", {{"b", 2}}}}));
  ASSERT_TRUE(first.join_blocking());
  ASSERT_TRUE(second.join_blocking());
  const auto view = run("prefs_get", nlohmann::json::object());
  EXPECT_EQ((*view)["a"], 1);
  EXPECT_EQ((*view)["b"], 2);
  const auto stored = Prefs::deserialize(read_file(prefs_path(state->data_dir)));
  ASSERT_TRUE(stored);
  // The file is checked as well as memory, because an older snapshot written last would drop a key
  // from the disk alone.
  EXPECT_EQ(stored->extra.size(), 2u);
}

}  // namespace
}  // namespace nimbrel::app::commands
