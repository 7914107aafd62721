/*
 * Runs single commands through run_headless in process, with the hook that opens the copies
 * replaced by one that only records what it sees. Each test sets the environment first, reads it
 * into the services, then moves the services into the run and blocks until it ends. Results come
 * in two layers: the outer one tells whether the run finished, the inner one holds the command's
 * answer or its error. The data folder's lock is handed back through the caller's variable, so it
 * can outlive the run.
 */
#include "src/headless_run.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/state/app_state.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::program {
namespace {

using nimbrel::testing::ScopedEnv;
using nimbrel::testing::TempDir;

// One run's surroundings: a data folder of its own, the keychain in memory, a runtime, and
// services with the blocking pool a run needs.
struct OneRun {
  // Order matters here: the folder variable needs the path of data, and both variables must be set
  // before the constructor body reads the environment. Destruction goes backwards, so the
  // variables are let go before the directory. The tests unpack these fields by position, so a new
  // or moved field changes every such binding.
  TempDir data;
  ScopedEnv folder{"NIMBREL_APP_DATA", data.path().string()};
  ScopedEnv keychain{"NIMBREL_KEYCHAIN", "memory"};
  runtime::IoRunner runner{0};
  ProgramServices services;
  OneRun() {
    services.startup.blocking = std::make_shared<runtime::BlockingPool>(2);
    services.startup.environment = app::read_process_environment();
  }
};

TEST(HeadlessRun, OpensTheCopiesBeforeTheCommandAndKeepsTheFolderLocked) {
  OneRun one;
  auto& [data, folder, keychain, runner, services] = one;
  std::vector<std::string> steps;
  services.open_all_copies = [&steps](app::SharedState state) -> asio::awaitable<void> {
    // Read inside the hook, because the state of the intake at this moment is what proves the
    // order.
    steps.push_back(state->intake.ready() ? "copies opened, events on" : "copies opened, events off");
    co_return;
  };
  std::optional<DataFolderLock> lock;
  auto outcome = runner.block_on(run_headless("prefs_get", nlohmann::json::object(), std::move(services), lock));
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome) << outcome->error();
  EXPECT_EQ((**outcome)["theme"], "dark");
  // Comparing the whole list also proves that the hook ran exactly once.
  EXPECT_EQ(steps, std::vector<std::string>{"copies opened, events on"});
  ASSERT_TRUE(lock);
  // The run has ended, yet a second acquire fails while the caller's lock holds the folder; the
  // reset below frees it.
  EXPECT_EQ(DataFolderLock::acquire(data.path()).error().code, app::ErrorCode::unavailable);
  lock.reset();
  EXPECT_TRUE(DataFolderLock::acquire(data.path()));
}

// Only the commands that read no copy skip the copies' open; every other one, an unknown name
// too, answers after every copy was opened.
TEST(HeadlessRun, OnlyACommandThatReadsNoCopyOpensNone) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"path_check", false}, {"app_info", false}, {"prefs_get", true}, {"search", true}, {"no_such_command", true}};
  for (const auto& [name, opens] : cases) {
    OneRun one;
    auto& [data, folder, keychain, runner, services] = one;
    bool opened = false;
    services.open_all_copies = [&opened](app::SharedState) -> asio::awaitable<void> {
      opened = true;
      co_return;
    };
    std::optional<DataFolderLock> lock;
    const nlohmann::json args = name == "path_check" ? nlohmann::json{{"path", "notes/a.md"}} : nlohmann::json::object();
    auto outcome = runner.block_on(run_headless(name, args, std::move(services), lock));
    // Only the outer result is checked, since an unknown name may well answer with an error and
    // still has to open the copies.
    ASSERT_TRUE(outcome) << name;
    EXPECT_EQ(opened, opens) << name;
  }
}

// The run ends with its command: no copy starts its tasks, and only a command that may show a
// copy's sync status has the copies count their unpushed files.
TEST(HeadlessRun, CopiesOpenWithoutTasksAndCountOnlyWhereTheStatusShows) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"search", false}, {"fs_write", false}, {"fs_read", false}, {"sync_status", true}, {"vault_list", true},
      {"no_such_command", true}};
  for (const auto& [name, counts] : cases) {
    OneRun one;
    auto& [data, folder, keychain, runner, services] = one;
    // Empty until the hook runs, so a command that opened nothing fails the check on mode instead
    // of passing as one that does not count.
    std::optional<app::CopyOpenMode> mode;
    services.open_all_copies = [&mode](app::SharedState state) -> asio::awaitable<void> {
      mode = state->copy_open;
      co_return;
    };
    std::optional<DataFolderLock> lock;
    auto outcome = runner.block_on(run_headless(name, nlohmann::json::object(), std::move(services), lock));
    ASSERT_TRUE(outcome) << name;
    ASSERT_TRUE(mode) << name;
    EXPECT_FALSE(mode->tasks) << name;
    EXPECT_EQ(mode->count_unpushed, counts) << name;
  }
}

TEST(HeadlessRun, AMissingOrNonUnicodeFolderVariableIsRefused) {
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("/tmp/\xff")}) {
    ScopedEnv folder("NIMBREL_APP_DATA", value);
    runtime::IoRunner runner(0);
    std::optional<DataFolderLock> lock;
    ProgramServices services;
    // Must follow the ScopedEnv above, or the services would carry the folder of the surrounding
    // process. The two rounds cover an absent value and the byte 0xff, which no valid UTF-8 text
    // contains.
    services.startup.environment = app::read_process_environment();
    auto outcome = runner.block_on(run_headless("app_info", nlohmann::json::object(), std::move(services), lock));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), app::ShellError::bad_request("set NIMBREL_APP_DATA for a headless run"));
    // A refused run leaves the caller without a lock.
    EXPECT_FALSE(lock);
  }
}

}  // namespace
}  // namespace nimbrel::program
