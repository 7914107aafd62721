/*
 * Marks one task done or open by reading its file, editing the text in memory and writing it back
 * against the revision that was read. The edit has four outcomes, and only new text leads to a
 * write.
 */
#include "app/tasks/task_marking.h"

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "app/vaults/vault_files.h"
#include "libs/tasks/task_list.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app {

runtime::asio::awaitable<Result<TaskMarked, ShellError>> mark_task(SharedState state, CommandVault vault,
                                                                   std::string path, TaskMark mark) {
  // Checked before the read, so a path that may not be seen is refused without touching the file.
  if (auto visible = require_visible(*state, vault.id, path); !visible) co_return fail(std::move(visible.error()));
  auto file = co_await read_vault_file(state, vault, path);
  if (!file) co_return fail(std::move(file.error()));
  // A view into file->bytes, so `file` must outlive the edit.
  const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
  if (!unicode::is_valid_utf8(bytes)) co_return fail(ShellError::bad_request("not a text file"));

  tasks::TaskEdit edit = tasks::set_task_state(path, bytes, mark.line, mark.text, mark.done, mark.date,
                                               std::chrono::system_clock::now());
  if (std::holds_alternative<tasks::NoChange>(edit)) co_return TaskMarked{.changed = false, .entry = file->entry};
  if (std::holds_alternative<tasks::TaskChanged>(edit)) co_return fail(ShellError::conflict("this task changed"));
  if (auto* invalid = std::get_if<tasks::Invalid>(&edit)) co_return fail(ShellError::bad_request(invalid->message));
  // The other three outcomes have returned by now; std::get would throw on any of them.
  std::string& text = std::get<tasks::NewText>(edit).text;
  std::vector<std::uint8_t> content(text.begin(), text.end());
  auto written = co_await write_vault_file(state, std::move(vault), std::move(path), std::move(content),
                                           file->entry.rev);
  if (!written) {
    // A write refused for its revision gets the same words as a task that no longer matched, so
    // callers handle one case.
    if (written.error().code == ErrorCode::conflict) co_return fail(ShellError::conflict("this task changed"));
    co_return fail(std::move(written.error()));
  }
  co_return TaskMarked{.changed = true, .entry = std::move(*written)};
}

}  // namespace nimbrel::app
