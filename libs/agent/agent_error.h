#pragma once
// The error of the agent's run code: what the endpoint table, the providers and the run give
// when they fail. Three variants wrap another area's error and show its text unchanged.
#include <string>
#include <system_error>
#include <variant>

#include "libs/contracts/contract_error.h"
#include "libs/contracts/path_error.h"
#include "libs/contracts/provider_error.h"
#include "libs/contracts/store_error.h"

namespace nimbrel::agent {

struct AgentError {
  enum class Kind {
    provider,
    contract,
    store,
    no_principal,
    forbidden,
    unknown_profile,
    unknown_provider,
    unknown_server,
    key_store,
    yaml,
    invalid_job,
    run_hook,
    not_found,
    over_budget,
    database,
    io,
    invalid_path,
  };
  Kind kind = Kind::no_principal;
  // The wrapped error for provider, contract, store and invalid_path; the text payload of the
  // others (the system's text for io); empty for no_principal and over_budget.
  std::variant<std::monostate, std::string, contracts::ProviderError, contracts::ContractError,
               contracts::StoreError, contracts::PathError>
      payload;

  static AgentError of(Kind kind, std::string text) { return {kind, std::move(text)}; }
  static AgentError provider(contracts::ProviderError error) { return {Kind::provider, std::move(error)}; }
  static AgentError unknown_provider(std::string id) { return of(Kind::unknown_provider, std::move(id)); }
  static AgentError key_store(std::string text) { return of(Kind::key_store, std::move(text)); }

  std::string message() const;
};

}  // namespace nimbrel::agent
