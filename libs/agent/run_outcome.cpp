/*
 * Closes a run and adds up its usage. `send_citations` fills the outcome's citations from its
 * final text and streams them; `finish_run` then takes the outcome and the log by value, completes
 * both and hands the outcome back. Both send through the caller's `steps`, held by reference,
 * which must outlive the awaits.
 */
#include "libs/agent/run_outcome.h"

#include <algorithm>
#include <limits>

#include "platform/log/log.h"

namespace nimbrel::agent {

runtime::asio::awaitable<void> send_citations(RunOutcome& outcome, const PageMap& pages,
                                              std::optional<StepSender>& steps) {
  for (const std::string& target : wiki_link_targets(outcome.final_text)) {
    const std::size_t slash = target.rfind('/');
    // Pages are looked up by the last part of the link: "Projects/Plan" is looked up as "Plan".
    const std::string_view title = slash == std::string::npos ? std::string_view(target)
                                                              : std::string_view(target).substr(slash + 1);
    const PagePlace* page = pages.lookup(title);
    if (!page) continue;
    // Compares pages, not link texts, so two different links that resolve to one page give one
    // citation.
    if (std::find(outcome.citations.begin(), outcome.citations.end(), *page) != outcome.citations.end()) continue;
    outcome.citations.push_back(*page);
    ChatStep step{ChatStep::Citation{page->vault, page->path, std::nullopt}};
    co_await send_step(steps, std::move(step));
  }
}

runtime::asio::awaitable<RunOutcome> finish_run(RunOutcome outcome, RunLog log, std::optional<StepSender>& steps,
                                                JobStatus status, std::optional<std::string> message, Usage usage) {
  // Must come before `log.end`, so that run_end stays the last record.
  if (message) log.push("error", {{"message", *message}});
  log.end(status, usage);
  if (status == JobStatus::ok) {
    ChatStep step{ChatStep::Done{usage}};
    co_await send_step(steps, std::move(step));
  } else {
    // Without a message the step shows the status name, such as "Failed", while the outcome's
    // `error` stays empty.
    ChatStep step{ChatStep::Error{message.value_or(std::string(status_name(status)))}};
    co_await send_step(steps, std::move(step));
  }
  const std::string run = outcome.run_id.to_string();
  log::info("agent::run", "run finished",
            {{"run", run}, {"status", status_name(status)}, {"input_tokens", std::uint64_t{usage.input_tokens}},
             {"output_tokens", std::uint64_t{usage.output_tokens}}});
  outcome.status = status;
  outcome.usage = usage;
  // The log and the message are moved only now, after their last use above.
  outcome.log = std::move(log);
  outcome.error = std::move(message);
  co_return outcome;
}

void add_usage(Usage& total, const Usage& turn) {
  // The sums are made in 64 bits so they can't wrap before the cap applies: 4294967290 + 10 gives
  // 4294967300, stored as 4294967295.
  constexpr std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
  total.input_tokens = static_cast<std::uint32_t>(std::min<std::uint64_t>(cap, std::uint64_t{total.input_tokens} + turn.input_tokens));
  total.output_tokens =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(cap, std::uint64_t{total.output_tokens} + turn.output_tokens));
  // The total stays unknown until a turn reports a cost, and later turns without one add zero:
  // none, 0.02, none gives 0.02.
  if (total.cost_usd) {
    *total.cost_usd += turn.cost_usd.value_or(0.0);
  } else if (turn.cost_usd) {
    total.cost_usd = turn.cost_usd;
  }
}

}  // namespace nimbrel::agent
