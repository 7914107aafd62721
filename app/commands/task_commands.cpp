/*
 * Answers the two task commands: one lists tasks across vaults, the other ticks or unticks a
 * single task in a page. A listing turns the argument filter into a query, hands it to the
 * gathering and writes the items found as JSON. A tick runs as a chain of checks, a read, an edit
 * of the text in memory and a write back, and the first step that fails ends it with an error. The
 * revision from the read goes along with the write, which ties the two together.
 */
#include "app/commands/task_commands.h"

#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

#include "app/state/app_state.h"
#include "app/tasks/task_gathering.h"
#include "app/errors/store_errors.h"
#include "app/records/task_item.h"
#include "app/vaults/vault_files.h"
#include "app/vaults/vault_lookup.h"
#include "libs/markdown/task_edit.h"
#include "libs/tasks/task_list.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::commands {
namespace {

tasks::TaskFilter task_filter(const tasks_args::TaskFilter& filter) {
  tasks::TaskFilter out;
  // The two enumerations are matched name by name, so their numeric values need not agree; what is
  // neither open nor done becomes all.
  out.state = filter.state == tasks_args::TaskStateFilter::open   ? tasks::TaskStateFilter::open
              : filter.state == tasks_args::TaskStateFilter::done ? tasks::TaskStateFilter::done
                                                                  : tasks::TaskStateFilter::all;
  out.tag = filter.tag;
  out.priority = filter.priority;
  return out;
}

// The device's date, for a done mark the caller did not date.
std::string local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace

TaskQuery task_query(const tasks_args::TaskFilter& filter) {
  return TaskQuery{.filter = task_filter(filter), .folder = filter.folder, .limit = filter.limit};
}

asio::awaitable<Result<nlohmann::json, ShellError>> tasks_list(SharedState state, tasks_args::ListArgs args) {
  TaskQuery query = task_query(args.filter);
  auto items = co_await gather_tasks(std::move(state), std::move(args.vaults), std::move(query));
  if (!items) co_return fail(std::move(items.error()));
  co_return TaskItem::written(*items);
}

asio::awaitable<Result<TaskChange, ShellError>> task_set(SharedState state, tasks_args::SetArgs args) {
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  auto path = checked_path(args.path);
  if (!path) co_return fail(std::move(path.error()));
  // Comes before the read, so a page that is not visible ends here and its bytes are not loaded.
  if (auto visible = require_visible(*state, vault->id, *path); !visible) co_return fail(std::move(visible.error()));
  auto file = co_await read_vault_file(state, *vault, *path);
  if (!file) co_return fail(std::move(file.error()));
  // A view into file->bytes, not a copy: file must stay alive and unchanged until the edit has
  // been made.
  const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
  if (!unicode::is_valid_utf8(bytes)) co_return fail(ShellError::bad_request("not a text file"));
  // A malformed date is no error: a today of "tomorrow" gives the local date, just as an absent
  // one does.
  const std::string date = args.today && markdown::is_iso_date(*args.today) ? *args.today : local_date();

  tasks::TaskEdit edit = tasks::set_task_state(*path, bytes, args.line, args.text, args.done, date,
                                               std::chrono::system_clock::now());
  // Nothing is written in this case, so the entry answered is the one that came with the read.
  if (std::holds_alternative<tasks::NoChange>(edit)) {
    co_return TaskChange{.changed = false, .entry = file_entry(file->entry)};
  }
  if (std::holds_alternative<tasks::TaskChanged>(edit)) co_return fail(ShellError::conflict("this task changed"));
  if (auto* invalid = std::get_if<tasks::Invalid>(&edit)) co_return fail(ShellError::bad_request(invalid->message));
  std::string& text = std::get<tasks::NewText>(edit).text;
  std::vector<std::uint8_t> content(text.begin(), text.end());
  auto written = co_await write_vault_file(state, std::move(*vault), std::move(*path), std::move(content),
                                           file->entry.rev);
  if (!written) {
    // A conflict from the write gets the same words as an edit that found the task changed, so the
    // caller handles both alike.
    if (written.error().code == ErrorCode::conflict) co_return fail(ShellError::conflict("this task changed"));
    co_return fail(std::move(written.error()));
  }
  co_return TaskChange{.changed = true, .entry = file_entry(*written)};
}

namespace {
constexpr CommandRow task_rows[] = {
    command<&tasks_list, std::vector<TaskItem>>("tasks_list"),
    command<&task_set>("task_set"),
};
}  // namespace

CommandRows task_command_rows() noexcept { return task_rows; }

}  // namespace nimbrel::app::commands
