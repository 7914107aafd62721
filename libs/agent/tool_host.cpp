/*
 * ToolHost::call takes a call past the stop check, into the run log and step channel, through the
 * tool itself, and into calls_. When stop_reason_of finds the outcome to be a stopping one, the
 * reason goes to the shared StopCell, and calls that start later are refused. The log and the call
 * list sit behind guards that may yield nothing, in which case the tool still runs.
 */
#include "libs/agent/tool_host.h"

namespace nimbrel::agent {

// The check and the send share one lock, so two calls failing at once cannot both find the cell
// empty.
void StopCell::record(StopReason reason) {
  std::lock_guard lock(mutex_);
  if (sender_.get()) return;
  sender_.send(std::move(reason));
}

std::optional<StopReason> StopCell::get() const {
  std::lock_guard lock(mutex_);
  return sender_.get();
}

ToolTask execute_tool_call(const std::vector<SharedTool>& tools, const std::string& name,
                           const nlohmann::json& arguments, const ScopeSpec& run) {
  for (const SharedTool& tool : tools) {
    if (tool->name() == name) co_return co_await tool->run(arguments, run);
  }
  co_return fail(invalid_argument("no such tool: " + name));
}

std::optional<StopReason> stop_reason_of(std::string_view name, const ToolOutcome& outcome) {
  if (outcome) return std::nullopt;
  if (outcome.error().is<ToolError::OverBudget>()) return StopReason{JobStatus::over_budget, "over budget"};
  if (const auto* scope = std::get_if<ToolError::OutOfScope>(&outcome.error().value)) {
    return StopReason{JobStatus::scope_violation, std::string(name) + ": out of scope: " + scope->text};
  }
  return std::nullopt;
}

ToolHost::ToolHost(ScopeSpec run, std::chrono::seconds confirm_timeout, RunLog log, std::vector<SharedTool> tools,
                   std::shared_ptr<StopCell> stop, std::optional<StepSender> steps)
    : run_(std::move(run)),
      confirm_timeout_(confirm_timeout),
      log_(std::move(log)),
      tools_(std::move(tools)),
      stop_(std::move(stop)),
      steps_(std::move(steps)) {}

std::vector<ToolSpec> ToolHost::tool_specs() const { return agent::tool_specs(tools_); }

ToolTask ToolHost::call(std::string name, nlohmann::json arguments) {
  if (stop_->get()) co_return fail(failed("the run has stopped"));
  std::size_t n = 1;
  // One more than the calls recorded so far: with two records kept, the id is "mcp-3".
  if (auto calls = calls_.lock()) n = (*calls)->size() + 1;
  const std::string id = "mcp-" + std::to_string(n);
  if (auto log = log_.lock()) (*log)->tool_call(id, name, arguments);
  if (steps_) {
    std::optional<StepSender> sender = *steps_;
    ChatStep step{ChatStep::ToolCall{name, arguments}};
    co_await send_step(sender, std::move(step));
  }
  // The tool sees the arguments by reference while it runs, so they are moved away only
  // afterwards, into the record.
  ToolOutcome outcome = co_await execute_tool_call(tools_, name, arguments, run_);
  if (auto log = log_.lock()) (*log)->tool_result(id, name, outcome);
  if (steps_) {
    std::optional<StepSender> sender = *steps_;
    ChatStep ended = tool_result_step(name, outcome);
    co_await send_step(sender, std::move(ended));
  }
  auto reason = stop_reason_of(name, outcome);
  // Stored before the stop is recorded, so code woken by the stop can already find the call behind
  // it.
  if (auto calls = calls_.lock()) (*calls)->push_back({id, name, std::move(arguments), outcome});
  if (reason) stop_->record(std::move(*reason));
  co_return outcome;
}

std::optional<std::vector<ToolCallRecord>> ToolHost::calls() {
  auto calls = calls_.lock();
  // Nothing means the guard gave no access; a run without calls gives an empty list.
  if (!calls) return std::nullopt;
  return **calls;
}

std::optional<RunLog> ToolHost::log() {
  auto log = log_.lock();
  if (!log) return std::nullopt;
  return **log;
}

}  // namespace nimbrel::agent
