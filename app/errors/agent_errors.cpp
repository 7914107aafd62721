/*
 * Derives the command layer's code and text for an assistant failure separately. The code comes
 * from a switch over the failure's kind, which hands provider, contract and store payloads to a
 * helper for a finer choice, while the text is the failure's own message, unchanged. No helper
 * sets text or details, so the details stay the empty object that make() fills in by default.
 */
#include "app/errors/shell_error.h"
#include "libs/agent/agent_error.h"

namespace nimbrel::app {
namespace {

ErrorCode provider_code(const contracts::ProviderError& error) {
  return error.is<contracts::ProviderError::RateLimited>() ? ErrorCode::rate_limited : ErrorCode::unavailable;
}

ErrorCode contract_code(const contracts::ContractError& error) {
  using C = contracts::ContractError;
  if (error.is<C::OutOfScope>()) return ErrorCode::scope_violation;
  if (error.is<C::InvalidArguments>()) return ErrorCode::bad_request;
  if (error.is<C::NotFound>()) return ErrorCode::not_found;
  if (error.is<C::OverBudget>()) return ErrorCode::over_budget;
  return ErrorCode::internal;
}

// Unlike a store error at a command's edge, the assistant's store failures keep the
// store's short text and no conflict entry.
ErrorCode store_code(const contracts::StoreError& error) {
  using S = contracts::StoreError;
  if (error.is<S::NotFound>()) return ErrorCode::not_found;
  if (error.is<S::Conflict>()) return ErrorCode::conflict;
  if (error.is<S::InvalidPath>()) return ErrorCode::invalid_path;
  return ErrorCode::internal;
}

ErrorCode agent_code(const agent::AgentError& error) {
  using K = agent::AgentError::Kind;
  switch (error.kind) {
    // std::get throws std::bad_variant_access when the payload is not of the named type, so these
    // three kinds need their matching payload.
    case K::provider: return provider_code(std::get<contracts::ProviderError>(error.payload));
    case K::contract: return contract_code(std::get<contracts::ContractError>(error.payload));
    case K::store: return store_code(std::get<contracts::StoreError>(error.payload));
    case K::no_principal:
    case K::forbidden: return ErrorCode::forbidden;
    case K::unknown_profile:
    case K::unknown_provider:
    case K::unknown_server:
    case K::yaml:
    case K::invalid_job: return ErrorCode::bad_request;
    case K::not_found: return ErrorCode::not_found;
    case K::over_budget: return ErrorCode::over_budget;
    case K::invalid_path: return ErrorCode::invalid_path;
    case K::key_store:
    case K::run_hook:
    case K::database:
    case K::io: return ErrorCode::internal;
  }
  // A kind without a case ends here; leaving out a default label lets compilers warn about an
  // enumerator that is added but not mapped.
  return ErrorCode::internal;
}

}  // namespace

ShellError ShellError::from_agent_error(const agent::AgentError& error) {
  return make(agent_code(error), error.message());
}

}  // namespace nimbrel::app
