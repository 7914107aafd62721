/*
 * Takes a web view call from the gate to its answer. The caller's thread runs the gate and the
 * table lookup; the rest happens in a detached coroutine that reads the arguments, awaits the
 * row's runner and turns the outcome into text. Failures on the way become reply values, so one
 * place hands the reply to the resolver.
 */
#include "app/commands/invoke.h"

#include <utility>

#include "platform/json/answer.h"
#include "platform/runtime/exception_text.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::commands {
namespace {

InvokeReply rejected(std::string text) { return InvokeReply{false, std::move(text)}; }

// Borrows `call`, which is sound because run_call owns it and awaits this to the end.
asio::awaitable<InvokeReply> answer_call(RowRunner run, SharedState state, const Invocation& call) {
  const std::string& name = call.name;
  if (!state) co_return rejected("the application state is not available to command `" + name + "`");
  auto args = invoke_arguments(name, call.payload, call.kind);
  if (!args) co_return rejected(std::move(args.error()));

  RowOutcome outcome = co_await run(std::move(state), std::move(*args));
  if (!outcome) co_return rejected(invalid_args(name, outcome.error().message()));
  nlohmann::json answer;
  if (auto value = command_result_to_json(std::move(*outcome))) {
    answer = std::move(*value);
  } else {
    // A command's own failure still resolves the call: its error value becomes the body. Only
    // calls that cannot run or be written out are rejected.
    answer = std::move(value.error());
  }
  auto body = json::answer_text(answer);
  if (!body) co_return rejected(body.error().message());
  co_return InvokeReply{true, std::move(*body)};
}

// Takes `call` by value so that the coroutine frame keeps it alive after invoke_handler has
// returned.
asio::awaitable<void> run_call(RowRunner run, SharedState state, Invocation call) {
  InvokeReply reply;
  try {
    reply = co_await answer_call(run, std::move(state), call);
  } catch (...) {
    // Handlers answer with values; whatever escapes still answers the call.
    reply = rejected("command " + call.name + " failed: " + runtime::detail::describe_current_exception());
  }
  // Outside the try, so an exception from the resolver cannot lead to a second answer.
  if (call.resolve) call.resolve(std::move(reply));
}

}  // namespace

bool invoke_handler(const CommandTable& table, const FrontEndAccess& access, const asio::any_io_executor& executor,
                    SharedState state, Invocation invocation) {
  if (auto allowed = access.gate(invocation.name, invocation.window_label, invocation.webview_label, invocation.page);
      !allowed) {
    if (invocation.resolve) invocation.resolve(rejected(std::move(allowed.error())));
    return true;
  }
  const CommandRow* row = table.find(invocation.name);
  if (row == nullptr) return false;
  runtime::spawn_detached(executor, run_call(row->run, std::move(state), std::move(invocation)));
  return true;
}

bool invoke_handler(const asio::any_io_executor& executor, SharedState state, Invocation invocation) {
  return invoke_handler(command_table(), frontend_access(), executor, std::move(state), std::move(invocation));
}

std::string command_not_found(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

}  // namespace nimbrel::app::commands
