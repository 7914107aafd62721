#pragma once
// Executing one tool call, the first-stop-wins stop cell of a run, and the bridge a
// delegated back end calls the run's tools through.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/agent/run_log.h"
#include "libs/agent/steps.h"
#include "libs/agent/tools/tool.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/guarded.h"
#include "platform/runtime/watch.h"

namespace nimbrel::agent {

struct StopReason {
  JobStatus status = JobStatus::failed;
  std::string message;
  friend bool operator==(const StopReason&, const StopReason&) = default;
};

// The first reason stored wins; later ones are dropped and wake nobody.
class StopCell {
 public:
  StopCell() : sender_(std::nullopt) {}
  void record(StopReason reason);
  std::optional<StopReason> get() const;
  runtime::WatchReceiver<std::optional<StopReason>> watch() const { return sender_.subscribe(); }

 private:
  mutable std::mutex mutex_;
  runtime::WatchSender<std::optional<StopReason>> sender_;
};

inline void record_run_stop(StopCell& cell, StopReason reason) { cell.record(std::move(reason)); }

// The first tool whose name equals `name` byte for byte, run on a copy of the arguments;
// no such tool: invalid arguments "no such tool: {name}".
ToolTask execute_tool_call(const std::vector<SharedTool>& tools, const std::string& name,
                           const nlohmann::json& arguments, const ScopeSpec& run);

// Over budget stops with (over_budget, "over budget"); out of scope with detail d with
// (scope_violation, "{name}: out of scope: {d}"); anything else goes on.
std::optional<StopReason> stop_reason_of(std::string_view name, const ToolOutcome& outcome);

struct ToolCallRecord {
  std::string id;
  std::string name;
  nlohmann::json arguments;
  ToolOutcome result;
};

class ToolHost {
 public:
  ToolHost(ScopeSpec run, std::chrono::seconds confirm_timeout, RunLog log, std::vector<SharedTool> tools,
           std::shared_ptr<StopCell> stop, std::optional<StepSender> steps);

  std::vector<ToolSpec> tool_specs() const;
  // Numbered "mcp-{n}"; logged, shown as a step and recorded; refused with "the run has
  // stopped" once a stop reason is stored.
  ToolTask call(std::string name, nlohmann::json arguments);
  std::chrono::seconds confirm_timeout() const { return confirm_timeout_; }

  std::optional<std::vector<ToolCallRecord>> calls();
  std::optional<RunLog> log();

 private:
  ScopeSpec run_;
  std::chrono::seconds confirm_timeout_;
  runtime::Guarded<RunLog> log_;
  runtime::Guarded<std::vector<ToolCallRecord>> calls_;
  std::vector<SharedTool> tools_;
  std::shared_ptr<StopCell> stop_;
  std::optional<StepSender> steps_;
  std::mutex step_mutex_;
};

}  // namespace nimbrel::agent
