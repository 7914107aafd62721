#include "src/headless_run.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/state/app_state.h"
#include "app/commands/run_command.h"
#include "app/shell/console_event_sink.h"
#include "app/settings/data_paths.h"
#include "app/shell/shell_config.h"
#include "app/signin/signin_registry.h"
#include "app/state/keychain.h"
#include "app/updates/first_start.h"

namespace nimbrel::program {

bool command_reads_no_copy(std::string_view name) {
  // Each answers from its arguments and the settings alone; a copy that cannot open (a gone
  // folder, a damaged index) changes nothing in what it answers or prints.
  static constexpr std::string_view names[] = {"app_info", "path_check", "qr_scan"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool command_reads_no_sync_status(std::string_view name) {
  // Files and search: no answer of theirs shows a copy's status, and no event of theirs
  // carries it.
  static constexpr std::string_view names[] = {"fs_read",   "fs_write",   "fs_mkdir",   "fs_tree", "fs_delete",
                                               "fs_rename", "fs_changes", "fs_os_path", "search"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

asio::awaitable<app::CommandResult> run_headless(std::string name, nlohmann::json args, ProgramServices services,
                                                 std::optional<DataFolderLock>& lock) {
  const auto& data = services.startup.environment.app_data;
  const auto folder = app::app_data_folder_from(data);
  if (!folder) co_return fail(app::ShellError::bad_request("set NIMBREL_APP_DATA for a headless run"));
  // A desktop instance or another headless run on the same folder would work on the same
  // files at the same time.
  auto acquired = DataFolderLock::acquire(*folder);
  if (!acquired) co_return fail(std::move(acquired.error()));
  lock.emplace(std::move(*acquired));

  // The run ends with its command: nothing is left to run the copies' tasks for.
  services.startup.copy_open = {.tasks = false, .count_unpushed = !command_reads_no_sync_status(name)};
  const auto started_channel = app::updates::take_started_channel(services.startup.environment);
  auto sink = std::make_shared<app::ConsoleEventSink>();
  auto keychain = app::open_keychain(services.startup.environment);
  auto created = co_await app::AppState::create(*folder, std::move(keychain), std::move(sink), /*headless=*/true,
                                                std::move(services.startup));
  if (!created) co_return fail(std::move(created.error()));
  app::SharedState state = std::move(*created);
  // The first start of an update may be this run, watched by the program it replaced.
  app::updates::announce_started(*state, app::app_version, started_channel);
  // Nobody is there to wait for: events are printed from now on, held ones first.
  state->intake.set_ready();
  // Opening a copy costs its three databases and its tasks: a command that reads none is
  // spared them, and the next run that uses the copies opens them.
  if (services.open_all_copies && !command_reads_no_copy(name)) co_await services.open_all_copies(state);
  app::CommandResult result = co_await app::commands::run_command(state, name, std::move(args));
  // A sign-in session holds one command's worth of life here: it ends with the run.
  co_await app::signin::end_all_signin_sessions();
  if (services.stop_app_tunnels) co_await services.stop_app_tunnels(state);
  // A copy's follower left waiting at exit would keep the state, and its databases, alive
  // in a cycle past the answer.
  if (services.close_all_copies) co_await services.close_all_copies(std::move(state));
  co_return result;
}

}  // namespace nimbrel::program
