/*
 * Keeps a run's account as an in-memory list of records and fixes the words they use. `start`
 * opens the log with a run_start record, `tool_call` and `tool_result` add a record for a call and
 * for its outcome, and `end` fills in the closing fields and appends run_end. These all go through
 * `push`, which stamps the time, so the order of calls is the order of the account.
 */
#include "libs/agent/run_log.h"

#include <cmath>

#include "libs/contracts/overloaded.h"
#include "platform/crypto/blake3.h"

namespace nimbrel::agent {
namespace {

// The visitor has one lambda per endpoint kind and no catch-all, so a kind added to the variant
// fails to compile here until it gets a record shape.
nlohmann::json endpoint_record(const EndpointRef& endpoint) {
  return std::visit(contracts::overloaded{
                        [](const EndpointRef::Device& d) {
                          return nlohmann::json{{"kind", "device"}, {"provider", d.provider}};
                        },
                        [](const EndpointRef::UserServer& u) {
                          return nlohmann::json{
                              {"kind", "userServer"}, {"provider", u.provider}, {"server", u.server.to_string()}};
                        },
                        [](const EndpointRef::OwnerModel& o) {
                          return nlohmann::json{
                              {"kind", "ownerModel"}, {"provider", o.provider}, {"server", o.server.to_string()}};
                        },
                    },
                    endpoint.value);
}

}  // namespace

// The enumerator's number is the index, so the words must stay in the order in which JobStatus
// declares its values.
std::string_view status_text(JobStatus status) {
  static constexpr std::string_view texts[] = {"queued", "running", "ok", "failed", "over_budget", "scope_violation",
                                               "canceled"};
  return texts[static_cast<std::size_t>(status)];
}

// Indexed like `status_text`, so a new status needs an entry in both arrays. `finish_run` uses
// these names in its log event and in an Error step that has no message.
std::string_view status_name(JobStatus status) {
  static constexpr std::string_view names[] = {"Queued", "Running", "Ok", "Failed", "OverBudget", "ScopeViolation",
                                               "Canceled"};
  return names[static_cast<std::size_t>(status)];
}

nlohmann::json usage_record(const Usage& usage) {
  nlohmann::json out{{"inputTokens", usage.input_tokens}, {"outputTokens", usage.output_tokens}};
  if (usage.cost_usd) {
    // JSON has no NaN or infinity, hence the null; an unknown cost leaves the key out instead.
    out["costUsd"] = std::isfinite(*usage.cost_usd) ? nlohmann::json(*usage.cost_usd) : nlohmann::json(nullptr);
  }
  return out;
}

RunLog RunLog::start(codec::Ulid run_id, std::string user_id, EndpointRef endpoint, std::vector<codec::Ulid> vaults,
                     std::vector<std::pair<codec::Ulid, ExcludedReason>> excluded) {
  // The parameters are moved from here, so the code below has to read the log's own fields.
  RunLog log{.run_id = run_id, .endpoint = std::move(endpoint), .user_id = std::move(user_id),
             .vaults = std::move(vaults), .excluded = std::move(excluded)};
  log.started_at = std::chrono::system_clock::now();
  nlohmann::json v = nlohmann::json::array();
  for (const auto& id : log.vaults) v.push_back(id.to_string());
  nlohmann::json x = nlohmann::json::array();
  for (const auto& [id, reason] : log.excluded) {
    // Each entry is a two-element array, such as [id, "locked"], not an object.
    x.push_back({id.to_string(), reason == ExcludedReason::locked ? "locked" : "endpointNotAllowed"});
  }
  log.push("run_start", {{"endpoint", endpoint_record(log.endpoint)}, {"excluded", std::move(x)}, {"vaults", std::move(v)}});
  return log;
}

void RunLog::push(std::string kind, nlohmann::json data) {
  records.push_back({std::move(kind), std::move(data), std::chrono::system_clock::now()});
}

void RunLog::tool_call(std::string_view id, std::string_view name, const nlohmann::json& arguments) {
  push("tool_call", {{"arguments", arguments}, {"callId", id}, {"name", name}});
}

// The callId ties this record to its tool_call record. A success carries "bytes" and "hash"; a
// failure carries "code" and the error's full message.
void RunLog::tool_result(std::string_view id, std::string_view name, const Result<std::string, ToolError>& outcome) {
  if (outcome) {
    const auto digest = crypto::blake3(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(outcome->data()), outcome->size()));
    push("tool_result", {{"bytes", outcome->size()}, {"callId", id}, {"hash", digest.to_hex()}, {"name", name}});
  } else {
    push("tool_result",
         {{"callId", id}, {"code", code_word(outcome.error())}, {"error", outcome.error().message()}, {"name", name}});
  }
}

// The fields are set before the push because run_end is built from them.
void RunLog::end(JobStatus final_status, Usage final_usage) {
  status = final_status;
  usage = final_usage;
  ended_at = std::chrono::system_clock::now();
  push("run_end", {{"status", status_text(status)}, {"usage", usage_record(usage)}});
}

}  // namespace nimbrel::agent
