#pragma once
// The scope of a run: per vault the paths it may read, those it may write and those always
// refused, with the run hook's last word on each access; and the argument readers every
// tool shares.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/agent/agent_error.h"
#include "libs/agent/run_request.h"
#include "libs/agent/services.h"
#include "libs/agent/tool_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/glob/glob.h"

namespace nimbrel::agent {

// Why a vault of the request stayed out of the scope.
enum class ExcludedReason : std::uint8_t { locked, endpoint_not_allowed };

struct ScopeSpec {
  EndpointRef endpoint;
  std::vector<std::pair<codec::Ulid, std::string>> read;
  std::vector<std::pair<codec::Ulid, std::string>> write;
  std::vector<std::pair<codec::Ulid, std::string>> excluded;
  std::vector<codec::Ulid> vaults;
  std::vector<std::pair<codec::Ulid, ExcludedReason>> excluded_vaults;  // in request order
  std::uint64_t token_budget = 0;
  std::uint64_t wall_clock_seconds = 0;
  std::uint32_t turn_cap = 0;
  bool allow_web = false;
};

struct RunScope {
  Principal principal;
  std::shared_ptr<PathPolicy> hook;
  std::string own_name;
  std::vector<std::pair<codec::Ulid, glob::GlobSet>> read;
  std::vector<std::pair<codec::Ulid, glob::GlobSet>> write;
  std::vector<std::pair<codec::Ulid, glob::GlobSet>> excluded;

  // "no user principal for this run", or "invalid job: bad glob {pattern}: {reason}".
  static Result<RunScope, AgentError> compile(Principal principal, std::shared_ptr<PathPolicy> hook,
                                              const ScopeSpec& spec);
};

Result<ScopeSpec, AgentError> build_run_scope(const AgentServices& services, const RunRequest& request);

enum class ScopeList : std::uint8_t { read, write };

// Excluded patterns, someone else's personal folder, the list and the hook, in this order.
bool may_access(const RunScope& scope, ScopeList list, const codec::Ulid& vault, std::string_view path,
                bool is_write);
inline bool may_read(const RunScope& scope, const codec::Ulid& vault, std::string_view path) {
  return may_access(scope, ScopeList::read, vault, path, false);
}
inline bool may_write(const RunScope& scope, const codec::Ulid& vault, std::string_view path) {
  return may_access(scope, ScopeList::write, vault, path, true);
}

// OutOfScope "write {vault}:{path}" unless the run may write the path.
Result<void, ToolError> check_write(const RunScope& scope, const codec::Ulid& vault, std::string_view path);

// The files that steer the vault, the assistant and other programs: anything under ".nimbrel"
// (the assistant's instructions, jobs, layout, local ignore rules) or another program's
// settings folder, and the shared ignore file at the root. A page the model read can be
// outside input, so a run changes them only with the user's confirmation.
bool is_control_path(std::string_view path);

// "Personal/{someone}/..." for someone other than `own_name`.
bool is_other_personal(std::string_view path, std::string_view own_name);

// The distinct vault ids of a list, first seen first.
template <class Entries>
std::vector<codec::Ulid> unique_vault_ids(const Entries& entries) {
  std::vector<codec::Ulid> out;
  for (const auto& entry : entries) {
    if (std::find(out.begin(), out.end(), entry.first) == out.end()) out.push_back(entry.first);
  }
  return out;
}

// The "vault" argument as an id, or the one vault of the read list.
Result<codec::Ulid, ToolError> resolve_tool_vault(const RunScope& scope, const nlohmann::json& arguments);

// The named argument as a checked vault path: "{name} is required" or "{name}: {path error}".
Result<std::string, ToolError> path_argument(const nlohmann::json& arguments, std::string_view name);

// The named argument when it is a string.
const std::string* string_argument(const nlohmann::json& arguments, std::string_view name);

}  // namespace nimbrel::agent
