#pragma once
// The run log: a time-stamped account of what a run did, in order. It holds only the length
// and BLAKE3 digest of each tool output, never the text.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/agent/endpoints.h"
#include "libs/agent/messages.h"
#include "libs/agent/scope.h"
#include "libs/agent/tool_error.h"
#include "libs/contracts/chat_step.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"

namespace nimbrel::agent {

using JobStatus = contracts::JobStatus;
using SystemTime = std::chrono::system_clock::time_point;

// "queued", "running", "ok", "failed", "over_budget", "scope_violation", "canceled".
std::string_view status_text(JobStatus status);
// "Queued", "Running", "Ok", "Failed", "OverBudget", "ScopeViolation", "Canceled".
std::string_view status_name(JobStatus status);

struct RunLogRecord {
  std::string kind;
  nlohmann::json data;  // an object, keys in byte order
  SystemTime at;
};

struct RunLog {
  codec::Ulid run_id{};
  EndpointRef endpoint;
  std::string user_id;
  std::vector<codec::Ulid> vaults;
  std::vector<std::pair<codec::Ulid, ExcludedReason>> excluded;
  std::vector<RunLogRecord> records;
  Usage usage;
  std::optional<SystemTime> ended_at;
  SystemTime started_at;
  JobStatus status = JobStatus::running;

  static RunLog start(codec::Ulid run_id, std::string user_id, EndpointRef endpoint, std::vector<codec::Ulid> vaults,
                      std::vector<std::pair<codec::Ulid, ExcludedReason>> excluded);
  void push(std::string kind, nlohmann::json data);
  void tool_call(std::string_view id, std::string_view name, const nlohmann::json& arguments);
  void tool_result(std::string_view id, std::string_view name, const Result<std::string, ToolError>& outcome);
  void end(JobStatus status, Usage usage);
};

// {"inputTokens", "outputTokens"} and "costUsd" when known (null when not finite).
nlohmann::json usage_record(const Usage& usage);

}  // namespace nimbrel::agent
