/*
 * Decides what a run may touch. `build_run_scope` turns the request's vaults into pattern strings
 * per vault, `RunScope::compile` turns those into glob sets, and `may_access` judges each path
 * against the sets and the hook. The argument readers turn a tool's JSON into the vault id and
 * normalized path that such checks take. Failures come back as results, not exceptions.
 */
#include "libs/agent/scope.h"

#include <algorithm>

#include "libs/contracts/vault_path.h"

namespace nimbrel::agent {
namespace {

using Patterns = std::vector<std::pair<codec::Ulid, std::string>>;
using Sets = std::vector<std::pair<codec::Ulid, glob::GlobSet>>;

// Server and anonymous principals fail here, which stops both `build_run_scope` and
// `RunScope::compile` at their first step.
Result<std::string, AgentError> own_name_of(const Principal& principal) {
  if (!principal.carries_user()) return fail(AgentError{AgentError::Kind::no_principal, {}});
  return principal.user;
}

std::string last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> layout_writes(const ScopeVault& vault, const std::string& own) {
  std::vector<std::string> out{"*"};
  for (const std::string& folder : vault.folders) {
    const std::string last = last_component(folder);
    // Judged by the last component, so "Team/Wiki" is skipped too. The skip covers this list only:
    // `write_folders` below add their patterns whatever their names.
    if (last == "Wiki" || last == "Personal" || starts_with(last, ".")) continue;
    const bool single = folder.find('/') == std::string::npos;
    const bool tiered = vault.organization && single &&
                        std::any_of(vault.write_folders.begin(), vault.write_folders.end(),
                                    [&](const std::string& w) { return starts_with(w, last + "/"); });
    out.push_back(tiered ? last + "/*" : folder + "/**");
  }
  for (const std::string& folder : vault.write_folders) out.push_back(folder + "/*");
  // The run's own personal folder is added only when the vault lists that person.
  if (std::find(vault.people.begin(), vault.people.end(), own) != vault.people.end()) {
    out.push_back("Personal/" + own + "/**");
  }
  return out;
}

// Groups the patterns into one glob set per vault. A vault without patterns gets no set, so
// nothing in it matches. The first bad pattern fails the whole list.
Result<Sets, AgentError> compile_list(const Patterns& patterns) {
  Sets sets;
  for (const auto& [vault, pattern] : patterns) {
    auto it = std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return s.first == vault; });
    if (it == sets.end()) {
      sets.emplace_back(vault, glob::GlobSet{});
      // `emplace_back` may reallocate and invalidate iterators, so `it` is taken again.
      it = std::prev(sets.end());
    }
    if (auto added = it->second.add(pattern); !added) {
      return fail(AgentError::of(AgentError::Kind::invalid_job, "bad glob " + pattern + ": " + added.error()));
    }
  }
  return sets;
}

bool set_matches(const Sets& sets, const codec::Ulid& vault, std::string_view path) {
  return std::any_of(sets.begin(), sets.end(),
                     [&](const auto& s) { return s.first == vault && s.second.matches(path); });
}

}  // namespace

Result<ScopeSpec, AgentError> build_run_scope(const AgentServices& services, const RunRequest& request) {
  auto own = own_name_of(request.principal);
  if (!own) return fail(std::move(own.error()));
  ScopeSpec spec;
  spec.endpoint = request.endpoint;
  for (const ScopeVault& vault : request.vaults) {
    // A job runs over its own vault only; the others are passed over without an entry in
    // `excluded_vaults`.
    if (request.job && vault.vault != request.job->vault) continue;
    // A missing hook counts as no readable prefix, so every vault that gets here is then excluded
    // as locked. A missing policy, by contrast, just skips the endpoint check.
    const auto prefixes = services.hook ? services.hook->readable_prefixes(vault.vault) : std::vector<std::string>{};
    if (prefixes.empty()) {
      spec.excluded_vaults.emplace_back(vault.vault, ExcludedReason::locked);
      continue;
    }
    if (services.policy && !services.policy->endpoint_allowed(vault.vault, request.endpoint)) {
      spec.excluded_vaults.emplace_back(vault.vault, ExcludedReason::endpoint_not_allowed);
      continue;
    }
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    if (request.job) {
      // A job's patterns are taken as they stand, without narrowing to the prefixes; the hook
      // still judges each path in `may_access`.
      reads = request.job->read;
      writes = request.job->write;
    } else {
      for (const std::string& prefix : prefixes) {
        if (is_other_personal(prefix, *own)) continue;
        reads.push_back(prefix.empty() ? "**" : prefix + "/**");
      }
      switch (vault.write_mode.value_or(WriteMode::all)) {
        case WriteMode::all:
          writes = {"**"};
          break;
        case WriteMode::none:
          break;
        case WriteMode::layout:
          writes = layout_writes(vault, *own);
          break;
      }
    }
    for (auto& p : reads) spec.read.emplace_back(vault.vault, std::move(p));
    for (auto& p : writes) spec.write.emplace_back(vault.vault, std::move(p));
    for (const std::string& person : vault.people) {
      // Needed because "**" or a job's patterns can cover other people's personal folders;
      // `may_access` tests these exclusions first.
      if (person != *own) spec.excluded.emplace_back(vault.vault, "Personal/" + person + "/**");
    }
    spec.vaults.push_back(vault.vault);
  }
  spec.token_budget = request.token_budget;
  spec.wall_clock_seconds = request.wall_clock_seconds;
  spec.turn_cap = request.turn_cap;
  spec.allow_web = request.allow_web;
  return spec;
}

Result<RunScope, AgentError> RunScope::compile(Principal principal, std::shared_ptr<PathPolicy> hook,
                                               const ScopeSpec& spec) {
  auto own = own_name_of(principal);
  if (!own) return fail(std::move(own.error()));
  auto read = compile_list(spec.read);
  if (!read) return fail(std::move(read.error()));
  auto write = compile_list(spec.write);
  if (!write) return fail(std::move(write.error()));
  auto excluded = compile_list(spec.excluded);
  if (!excluded) return fail(std::move(excluded.error()));
  return RunScope{std::move(principal), std::move(hook), std::move(*own), std::move(*read), std::move(*write),
                  std::move(*excluded)};
}

// Looks at the first two non-empty components, so doubled slashes don't matter. For own name
// "ana", "Personal/bob/x.md" gives "Personal" and "bob" and is true; "Personal" alone has one
// piece and is false. A file directly under "Personal" also counts as someone else's, since its
// name is the second piece.
bool is_other_personal(std::string_view path, std::string_view own_name) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= path.size() && pieces.size() < 2) {
    // The `min` turns "no slash found" into the end of the path; `start` then lands one past the
    // size and ends the loop.
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return pieces.size() == 2 && pieces[0] == "Personal" && pieces[1] != own_name;
}

bool is_control_path(std::string_view path) {
  // The ignore file counts only at the root, as the whole path must be equal.
  return path == ".nimbrelignore" || contracts::is_in_settings_folder(path);
}

// Each refusal outranks a grant, so a job with "**" still can't reach another person's folder,
// even if the vault doesn't list that person. Without a hook nothing is allowed.
bool may_access(const RunScope& scope, ScopeList list, const codec::Ulid& vault, std::string_view path,
                bool is_write) {
  if (set_matches(scope.excluded, vault, path)) return false;
  if (is_other_personal(path, scope.own_name)) return false;
  const Sets& sets = list == ScopeList::read ? scope.read : scope.write;
  if (!set_matches(sets, vault, path)) return false;
  return scope.hook && scope.hook->allows(vault, path, is_write);
}

Result<void, ToolError> check_write(const RunScope& scope, const codec::Ulid& vault, std::string_view path) {
  if (may_write(scope, vault, path)) return {};
  return fail(out_of_scope("write " + vault.to_string() + ":" + std::string(path)));
}

// The pointer refers into `arguments` and is valid only while that JSON lives unchanged. Null
// covers a non-object, a missing key and a value of another type alike.
const std::string* string_argument(const nlohmann::json& arguments, std::string_view name) {
  if (!arguments.is_object()) return nullptr;
  const auto it = arguments.find(name);
  if (it == arguments.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// A given id is only parsed here; whether the run may use that vault is left to the access checks.
// A "vault" that isn't a string is treated as absent.
Result<codec::Ulid, ToolError> resolve_tool_vault(const RunScope& scope, const nlohmann::json& arguments) {
  if (const std::string* text = string_argument(arguments, "vault")) {
    auto id = codec::Ulid::parse(*text);
    if (!id) return fail(invalid_argument("vault is not an id: " + *text));
    return *id;
  }
  // Only vaults with at least one read pattern count, as `compile_list` makes no set for the rest.
  const auto vaults = unique_vault_ids(scope.read);
  if (vaults.size() == 1) return vaults.front();
  if (vaults.size() > 1) return fail(invalid_argument("vault is required when several are in scope"));
  return fail(not_found("no vault in scope"));
}

Result<std::string, ToolError> path_argument(const nlohmann::json& arguments, std::string_view name) {
  const std::string* text = string_argument(arguments, name);
  if (!text) return fail(invalid_argument(std::string(name) + " is required"));
  // Callers get the normalized form, so the path they check and the path they use can be the same
  // string.
  auto path = contracts::normalize_path(*text);
  if (!path) return fail(invalid_argument(std::string(name) + ": " + path.error().message()));
  return std::move(*path);
}

// Goes by the position in the error's variant, so reordering its alternatives would change the
// codes that `RunLog::tool_result` records.
std::string_view code_word(const ToolError& error) {
  switch (error.value.index()) {
    case 0:
      return "scope_violation";
    case 1:
      return "invalid_arguments";
    case 2:
      return "not_found";
    case 3:
      return "over_budget";
    default:
      return "failed";
  }
}

}  // namespace nimbrel::agent
