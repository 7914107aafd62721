/*
 * Runs a table of assistant failures through from_agent_error() and compares the code, text and
 * details of each result. A row pairs a failure with its expected code and either a literal text
 * or an empty string, and one loop checks the rows in turn. They need no set-up and do not depend
 * on each other.
 */
#include <gtest/gtest.h>

#include "app/errors/shell_error.h"
#include "libs/agent/agent_error.h"

namespace nimbrel::app {
namespace {

using agent::AgentError;
using contracts::ContractError;
using contracts::PathError;
using contracts::ProviderError;
using contracts::StoreError;
using K = AgentError::Kind;

TEST(AgentErrors, EachKindHasItsCodeAndItsOwnText) {
  struct Case {
    AgentError error;
    ErrorCode code;
    std::string message;
  };
  // Payload types have to fit their kinds, as the conversion unpacks them by type. A provider's
  // http 502 is unavailable here, while error_code_for_status(502) gives internal: the provider's
  // status plays no part in the choice. The path error appears twice, once inside a store failure
  // and once as the direct payload of invalid_path, and both routes have to give the same code and
  // text.
  const Case cases[] = {
      {AgentError::provider({ProviderError::RateLimited{"p1"}}), ErrorCode::rate_limited, "provider p1: rate limited"},
      {AgentError::provider({ProviderError::AuthFailed{"p1"}}), ErrorCode::unavailable,
       "provider p1: authentication failed"},
      {AgentError::provider({ProviderError::TimedOut{"p1"}}), ErrorCode::unavailable, "provider p1: timed out"},
      {AgentError::provider({ProviderError::Http{"p1", 502}}), ErrorCode::unavailable, "provider p1: http 502"},
      {AgentError::provider({ProviderError::Protocol{"p1", "bad frame"}}), ErrorCode::unavailable,
       "provider p1: protocol error: bad frame"},
      {AgentError::provider({ProviderError::Unsupported{"p1", "tools"}}), ErrorCode::unavailable,
       "provider p1: unsupported: tools"},
      {{K::contract, ContractError{ContractError::OutOfScope{"x.md"}}}, ErrorCode::scope_violation, ""},
      {{K::contract, ContractError{ContractError::InvalidArguments{"no path"}}}, ErrorCode::bad_request, ""},
      {{K::contract, ContractError{ContractError::NotFound{"x.md"}}}, ErrorCode::not_found, ""},
      {{K::contract, ContractError{ContractError::OverBudget{}}}, ErrorCode::over_budget, ""},
      {{K::contract, ContractError{ContractError::Other{"the model went quiet"}}}, ErrorCode::internal,
       "the model went quiet"},
      {{K::store, StoreError{StoreError::NotFound{}}}, ErrorCode::not_found, "not found"},
      {{K::store, StoreError{StoreError::Conflict{}}}, ErrorCode::conflict, "conflict"},
      {{K::store, StoreError{StoreError::InvalidPath{PathError{PathError::DotSegment{}}}}}, ErrorCode::invalid_path,
       "invalid path: dot segment"},
      {{K::store, StoreError{StoreError::InvalidHash{"zz"}}}, ErrorCode::internal, ""},
      {{K::store, StoreError::io(std::string("disk full"))}, ErrorCode::internal, "io: disk full"},
      {{K::no_principal, {}}, ErrorCode::forbidden, "no user principal for this run"},
      {AgentError::of(K::forbidden, "tool delete_page"), ErrorCode::forbidden, "forbidden: tool delete_page"},
      {AgentError::of(K::unknown_profile, "writer"), ErrorCode::bad_request, "unknown profile: writer"},
      {AgentError::unknown_provider("p9"), ErrorCode::bad_request, "unknown provider: p9"},
      {AgentError::of(K::unknown_server, "s1"), ErrorCode::bad_request, "unknown server: s1"},
      {AgentError::key_store("locked"), ErrorCode::internal, "key store: locked"},
      {AgentError::of(K::yaml, "line 2: bad indent"), ErrorCode::bad_request, "yaml: line 2: bad indent"},
      {AgentError::of(K::invalid_job, "no schedule"), ErrorCode::bad_request, "invalid job: no schedule"},
      {AgentError::of(K::run_hook, "refused"), ErrorCode::internal, "run hook: refused"},
      {AgentError::of(K::not_found, "job j1"), ErrorCode::not_found, "not found: job j1"},
      {{K::over_budget, {}}, ErrorCode::over_budget, "over budget"},
      {AgentError::of(K::database, "locked"), ErrorCode::internal, "database: locked"},
      {AgentError::of(K::io, "Permission denied"), ErrorCode::internal, "io: Permission denied"},
      {{K::invalid_path, PathError{PathError::DotSegment{}}}, ErrorCode::invalid_path, "invalid path: dot segment"},
  };
  for (const Case& c : cases) {
    const ShellError shell = ShellError::from_agent_error(c.error);
    // For a row with an empty text this takes the failure's own message(), which pins that the
    // conversion adds and drops nothing, but not the wording.
    const std::string expected = c.message.empty() ? c.error.message() : c.message;
    // The text is printed on a failure because the loop has no other mark of the row it is at.
    EXPECT_EQ(shell.code, c.code) << expected;
    EXPECT_EQ(shell.message(), expected);
    // An empty object and null are different JSON values, so this also rules out null details.
    // Even the store conflict has no entry here, unlike the result of from_store_error().
    EXPECT_EQ(shell.details, nlohmann::json::object()) << expected;
  }
}

}  // namespace
}  // namespace nimbrel::app
