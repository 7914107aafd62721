#pragma once
// One assistant run: turn after turn of one endpoint's model, each answer's text streamed
// as steps and its tool calls run one after another inside the run's scope, until the model
// answers without a tool call or a limit stops it. Delegated endpoints run the loop
// themselves and borrow the run's tools through a ToolHost.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/agent/agent_error.h"
#include "libs/agent/messages.h"
#include "libs/agent/run_outcome.h"
#include "libs/agent/run_request.h"
#include "libs/agent/services.h"
#include "libs/agent/steps.h"
#include "libs/agent/tool_host.h"
#include "libs/contracts/provider_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::agent {

struct DelegatedRequest {
  std::string system;
  std::vector<Message> messages;
  std::optional<std::string> model;
  std::uint64_t token_budget = 0;
  std::uint32_t turn_cap = 0;
};

struct DelegatedOutcome {
  Usage usage;
  std::string text;
  std::uint32_t turns = 0;
};

struct DelegateError {
  struct Unavailable {
    std::string text;
  };
  struct OverBudget {
    std::string text;
  };
  struct ScopeViolation {
    std::string text;
  };
  std::variant<contracts::ProviderError, Unavailable, OverBudget, ScopeViolation> value;
  std::string message() const;
};

class DelegatedRunner {
 public:
  virtual ~DelegatedRunner() = default;
  virtual std::string name() const = 0;
  virtual runtime::asio::awaitable<Result<DelegatedOutcome, DelegateError>> run(
      DelegatedRequest request, std::shared_ptr<ToolHost> host, std::optional<StepSender> steps) = 0;
};

// Fails only before the run log exists: the scope does not build or compile, or the run has
// neither a job nor a user principal. Every later failure ends the run normally.
runtime::asio::awaitable<Result<RunOutcome, AgentError>> run_agent(RunRequest request,
                                                                   std::shared_ptr<AgentServices> services,
                                                                   std::optional<StepSender> steps = std::nullopt);

}  // namespace nimbrel::agent
