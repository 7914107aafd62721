/*
 * Dispatches a command by name: the table lookup runs at once in a plain function, and the row's
 * runner is then awaited in a coroutine.
 */
#include "app/commands/run_command.h"

#include <string>
#include <utility>

namespace nimbrel::app::commands {
namespace {

// Gives a failed lookup the same awaitable type as a real run.
asio::awaitable<CommandResult> answer_now(CommandResult result) { co_return result; }

// The outer error means undecodable arguments; the handler's own failure travels inside the
// outcome's value.
asio::awaitable<CommandResult> run_row(RowRunner run, SharedState state, nlohmann::json args) {
  RowOutcome outcome = co_await run(std::move(state), std::move(args));
  if (!outcome) co_return fail(ShellError::bad_request("arguments: " + outcome.error().message()));
  co_return std::move(*outcome);
}

}  // namespace

// Not a coroutine, so `table` and `name` are read before it returns.
asio::awaitable<CommandResult> run_command(const CommandTable& table, SharedState state, std::string_view name,
                                           nlohmann::json args) {
  const CommandRow* row = table.find(name);
  if (row == nullptr) return answer_now(fail(ShellError::not_found("no command " + std::string(name))));
  return run_row(row->run, std::move(state), std::move(args));
}

asio::awaitable<CommandResult> run_command(SharedState state, std::string_view name, nlohmann::json args) {
  return run_command(command_table(), std::move(state), name, std::move(args));
}

}  // namespace nimbrel::app::commands
