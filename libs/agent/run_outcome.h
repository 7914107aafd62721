#pragma once
// What a run that got past its set-up gives its caller, and the shared edges of every run:
// the citations of the final answer and the run end (last records, one final step, the
// "run finished" event).
#include <optional>
#include <string>
#include <vector>

#include "libs/agent/messages.h"
#include "libs/agent/page_map.h"
#include "libs/agent/run_log.h"
#include "libs/agent/run_request.h"
#include "libs/agent/scope.h"
#include "libs/agent/steps.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::agent {

struct RunOutcome {
  codec::Ulid run_id{};
  ScopeSpec scope;
  RunLog log;
  std::optional<std::string> error;
  std::vector<Message> new_messages;
  std::string final_text;
  std::vector<PagePlace> citations;
  std::vector<std::string> unsent_uploads;  // upload ids
  // The request's pages and those this run saw, each at the last revision seen: what the
  // conversation's next turn starts from.
  std::vector<SeenRevision> seen_revisions;
  Usage usage;
  JobStatus status = JobStatus::running;
};

// The final answer's wiki links that name a page the run read, once each, as Citation steps.
runtime::asio::awaitable<void> send_citations(RunOutcome& outcome, const PageMap& pages,
                                              std::optional<StepSender>& steps);

// "error" (when a message is given) and run_end records, the Done or Error step, the log
// event, and the outcome's status, usage, error and log.
runtime::asio::awaitable<RunOutcome> finish_run(RunOutcome outcome, RunLog log, std::optional<StepSender>& steps,
                                                JobStatus status, std::optional<std::string> message, Usage usage);

// The run's totals after one turn's usage: tokens saturate at 2^32 - 1, costs add up.
void add_usage(Usage& total, const Usage& turn);

}  // namespace nimbrel::agent
