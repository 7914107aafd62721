/*
 * Turns an agent error into text: the kind picks the prefix, and the payload supplies the detail
 * or, for a wrapped error, the whole text.
 */
#include "libs/agent/agent_error.h"

namespace nimbrel::agent {

// For the wrapped errors kind and payload must agree: std::get throws std::bad_variant_access when
// the payload holds another type.
std::string AgentError::message() const {
  // Gives an empty string when the payload holds no text, so a not_found without one reads "not
  // found: ".
  const auto text = [&]() -> std::string {
    const auto* s = std::get_if<std::string>(&payload);
    return s ? *s : std::string();
  };
  switch (kind) {
    case Kind::provider: return std::get<contracts::ProviderError>(payload).message();
    case Kind::contract: return std::get<contracts::ContractError>(payload).message();
    case Kind::store: return std::get<contracts::StoreError>(payload).message();
    case Kind::no_principal: return "no user principal for this run";
    case Kind::forbidden: return "forbidden: " + text();
    case Kind::unknown_profile: return "unknown profile: " + text();
    case Kind::unknown_provider: return "unknown provider: " + text();
    case Kind::unknown_server: return "unknown server: " + text();
    case Kind::key_store: return "key store: " + text();
    case Kind::yaml: return "yaml: " + text();
    case Kind::invalid_job: return "invalid job: " + text();
    case Kind::run_hook: return "run hook: " + text();
    case Kind::not_found: return "not found: " + text();
    case Kind::over_budget: return "over budget";
    case Kind::database: return "database: " + text();
    case Kind::io: return "io: " + text();
    case Kind::invalid_path: return "invalid path: " + std::get<contracts::PathError>(payload).message();
  }
  // Reached only by a value outside the enumeration, as each named kind returns above.
  return {};
}

}  // namespace nimbrel::agent
