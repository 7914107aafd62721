/*
 * Carries one agent request from its scope check to its recorded outcome. run_agent builds the
 * scope, the tool context and a RunState, then hands over to run_delegated if a delegated runner
 * serves the endpoint, else to run_turns, which alternates model answers and tool calls. A failure
 * before the RunState exists comes back as an AgentError; after that, each ending goes through
 * end_run and becomes a RunOutcome with a status. The RunState lives in run_agent's coroutine
 * frame and the helpers take it by reference, so they must be awaited there and not detached. The
 * deadline is counted from RunState::start, which has to be set before either loop begins.
 */
#include "libs/agent/run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "libs/agent/prompts.h"
#include "libs/contracts/overloaded.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::agent {

std::string DelegateError::message() const {
  return std::visit(contracts::overloaded{
                        [](const contracts::ProviderError& e) { return e.message(); },
                        [](const Unavailable& u) { return "unavailable: " + u.text; },
                        [](const OverBudget& o) { return o.text; },
                        [](const ScopeViolation& s) { return s.text; },
                    },
                    value);
}

namespace {

using runtime::asio::awaitable;
using Clock = runtime::Clock;

constexpr char target[] = "agent::run";

// Everything the run holds from set-up to its end.
struct RunState {
  // Moved in from run_agent's parameter; the loops keep references into it, so it must not be
  // replaced during the run.
  RunRequest request;
  std::shared_ptr<AgentServices> services;
  std::optional<StepSender> steps;
  RunLog log;
  // Shared with the tools, which leave the pages they read and the revisions they saw in it for
  // the run to collect.
  SharedToolContext context;
  std::vector<SharedTool> tools;
  std::vector<Message> conversation;
  // The pages that send_citations gets at the end of the run.
  PageMap pages;
  RunOutcome outcome;
  // Only what providers reported; tokens_used may also hold estimates, so the two can differ.
  Usage usage;
  std::uint64_t tokens_used = 0;
  std::uint32_t turns = 0;
  Clock::time_point start;
};

Clock::time_point deadline_of(const RunState& run) {
  // Far enough never to fire, and clear of the clock's overflow.
  constexpr std::uint64_t never = std::uint64_t{100} * 365 * 24 * 3600;
  // The cap comes to 3,153,600,000 seconds; a larger request is cut to it before the addition, a
  // smaller one is used as it is.
  const auto seconds = std::chrono::seconds(std::min(run.request.wall_clock_seconds, never));
  return run.start + seconds;
}

bool time_left(const RunState& run) { return Clock::now() < deadline_of(run); }

std::vector<std::string> tool_names(const std::vector<SharedTool>& tools) {
  std::vector<std::string> names;
  for (const auto& tool : tools) names.emplace_back(tool->name());
  return names;
}

// Copies the pages the tools have noted so far into the run. The shared list is not emptied, so
// when the lock gives nothing, a later merge still finds those pages.
void merge_read_pages(RunState& run) {
  auto pending = run.context->read_pages.lock();
  if (!pending) return;
  for (const PagePlace& page : **pending) run.pages.add_page(page.vault, page.path);
}

// The common ending of both loops. Outcome and log are moved out at the end, so citations and seen
// revisions have to be filled in first, and the caller must not use either afterwards. `cite` is
// false where the run ends without a model's answer to cite for.
awaitable<RunOutcome> end_run(RunState& run, JobStatus status, std::optional<std::string> message, bool cite) {
  if (auto seen = run.context->seen_revisions.lock()) run.outcome.seen_revisions = **seen;
  if (cite) co_await send_citations(run.outcome, run.pages, run.steps);
  co_return co_await finish_run(std::move(run.outcome), std::move(run.log), run.steps, status, std::move(message),
                                run.usage);
}

// One answer's text is bounded whatever the provider sends: far above what a model writes
// within its output limit, and small enough that a runaway stream cannot exhaust memory.
constexpr std::size_t max_turn_text_bytes = std::size_t{2} << 20;

// About four bytes of text make a token; used where a provider reports no usage, and for the
// text of an answer still streaming.
std::uint64_t estimated_tokens(std::size_t bytes) { return (std::uint64_t{bytes} + 3) / 4; }

// Adds up the system prompt, the messages' text and each tool call's name and serialized
// arguments. The tool specs are not counted, so the estimate built on this is a rough one.
std::uint64_t request_bytes(const Request& request) {
  std::uint64_t bytes = request.system.size();
  for (const Message& m : request.messages) {
    bytes += message_text(m.content).size();
    for (const Part& part : m.content) {
      if (const auto* call = std::get_if<ToolCall>(&part.value)) bytes += call->name.size() + call->arguments.dump().size();
    }
  }
  return bytes;
}

struct TurnResult {
  Usage usage;
  std::string text;
  std::vector<ToolCall> calls;
  std::uint64_t input_estimate = 0;  // tokens of the request, counted when no usage is reported
  // Set when the answer was stopped for its size or the run's token budget.
  std::optional<std::string> stopped;
  // What the endpoint gave instead, when no model spoke at all.
  std::optional<std::string> unanswered;

  std::uint64_t tokens() const {
    // One nonzero count is enough to take the reported usage. With both zero the estimate steps
    // in: a request of 400 bytes and an answer of 10 bytes without calls give 100 + 3 = 103
    // tokens.
    if (usage.input_tokens != 0 || usage.output_tokens != 0) {
      return std::uint64_t{usage.input_tokens} + usage.output_tokens;
    }
    std::uint64_t output = estimated_tokens(text.size());
    for (const ToolCall& c : calls) output += estimated_tokens(c.name.size() + c.arguments.dump().size());
    return input_estimate + output;
  }
};

// Fills `turn` as the answer streams in, so that what arrived survives a stop from outside
// (the run's deadline). `tokens_left`: what remains of the run's budget. Gives the failure
// that ended the answer, none when it ended well or was stopped.
awaitable<std::optional<AgentError>> model_turn(const Provider& provider, Request request,
                                               std::optional<StepSender>& steps, TurnResult& turn,
                                               std::uint64_t tokens_left) {
  // Counted before the request is moved into the provider's call, and before anything is awaited,
  // so that a turn stopped by the deadline can still be charged for its input.
  turn.input_estimate = estimated_tokens(request_bytes(request));
  auto stream = co_await provider.stream(std::move(request));
  if (!stream) co_return AgentError::provider(std::move(stream.error()));
  for (;;) {
    auto item = co_await stream->receive();
    if (!item) break;  // the end of the stream
    if (auto* text = std::get_if<ProviderEvent::Text>(&item->value)) {
      // Tested before the piece is appended, so the kept text never passes the bound; the piece
      // that would cross it is neither kept nor sent as a step.
      if (turn.text.size() + text->text.size() > max_turn_text_bytes) {
        turn.stopped = "the model's answer passed " + std::to_string(max_turn_text_bytes >> 20) + " MiB";
        break;
      }
      turn.text += text->text;
      ChatStep step{ChatStep::Text{std::move(text->text)}};
      co_await send_step(steps, std::move(step));
      // Tested after the piece was kept and sent, so the text shown and the text recorded agree.
      // With 10 tokens left, 40 bytes still pass and 41 bytes, estimated at 11 tokens, stop the
      // answer.
      if (estimated_tokens(turn.text.size()) > tokens_left) {
        turn.stopped = "token or time budget spent";
        break;
      }
    } else if (auto* call = std::get_if<ToolCall>(&item->value)) {
      turn.calls.push_back(std::move(*call));
    } else if (auto* done = std::get_if<ProviderEvent::Done>(&item->value)) {
      // Usage arrives only with this last event, so an answer stopped earlier is charged by
      // estimate.
      turn.usage = done->usage;
      turn.unanswered = std::move(done->unanswered);
      break;
    } else if (auto* error = std::get_if<ProviderEvent::Error>(&item->value)) {
      co_return AgentError::provider(std::move(error->error));
    }
  }
  co_return std::nullopt;
}

// What an answer cut short had said is kept as the assistant's message.
void keep_partial_answer(RunState& run, TurnResult& turn) {
  // The count must come first: without reported usage it is taken from the text, which is moved
  // away below.
  run.tokens_used += turn.tokens();
  add_usage(run.usage, turn.usage);
  // Tool calls that had already arrived are charged above but not put into the message, since they
  // will not be run and would stay without results.
  if (turn.text.empty()) return;
  run.outcome.final_text = turn.text;
  Message answer{Role::assistant, {Part::text(std::move(turn.text))}};
  run.conversation.push_back(answer);
  run.outcome.new_messages.push_back(std::move(answer));
}

// The answer's tool calls, one after another; the stop reason of the call that ended them.
awaitable<std::optional<StopReason>> run_tool_calls(RunState& run, const std::vector<ToolCall>& calls) {
  std::vector<Part> results;
  std::optional<StopReason> stop;
  for (const ToolCall& call : calls) {
    run.log.tool_call(call.id, call.name, call.arguments);
    ChatStep step{ChatStep::ToolCall{call.name, call.arguments}};
    co_await send_step(run.steps, std::move(step));
    // A failed call does not end the loop by itself: its error is given to the model as a result,
    // and only stop_reason_of decides whether the run stops.
    ToolOutcome outcome = co_await execute_tool_call(run.tools, call.name, call.arguments, run.outcome.scope);
    run.log.tool_result(call.id, call.name, outcome);
    ChatStep ended = tool_result_step(call.name, outcome);
    co_await send_step(run.steps, std::move(ended));
    // Merged after each call, so that pages read before a stop can still be cited.
    merge_read_pages(run);
    stop = stop_reason_of(call.name, outcome);
    // The outcome's value is moved out here, so the log entry, the step and the stop reason have
    // to be taken from it beforehand. The last member marks an error result.
    results.push_back(Part{Part::ToolResult{call.id, outcome ? std::move(*outcome) : outcome.error().message(),
                                            !outcome.has_value()}});
    if (stop) break;
  }
  Message message{Role::tool, std::move(results)};
  run.conversation.push_back(message);
  run.outcome.new_messages.push_back(std::move(message));
  co_return stop;
}

awaitable<RunOutcome> run_turns(RunState& run, SharedProvider provider) {
  const RunRequest& request = run.request;
  const auto default_model = co_await run.services->endpoints->default_model(request.endpoint);
  // The request's own model wins over the endpoint's default.
  const std::optional<std::string> model = request.model ? request.model : default_model;
  if (!model) {
    std::optional<std::string> message = "provider " + provider->name() + " has no default model";
    co_return co_await end_run(run, JobStatus::failed, std::move(message), false);
  }
  const ProviderLimits limits = provider->limits();
  // The conversation is prepared once, before the first turn; the ids that come back are uploads
  // the model will not get, and they go into both outcome and log.
  run.outcome.unsent_uploads = provider_messages(run.conversation, request.uploads, limits.images);
  for (const std::string& id : run.outcome.unsent_uploads) run.log.push("upload_unsent", {{"upload", id}});
  // A provider without tool support gets an empty list, though the log entry below still names the
  // run's tools.
  const std::vector<ToolSpec> specs = limits.tools ? tool_specs(run.tools) : std::vector<ToolSpec>{};
  run.log.push("model", {{"model", *model}, {"provider", provider->name()}, {"tools", tool_names(run.tools)}});
  const std::string run_id = run.outcome.run_id.to_string();

  for (;;) {
    // Checked before every turn, the first included, so a budget of 0 ends the run without a call
    // to the model.
    if (run.tokens_used >= request.token_budget || !time_left(run)) {
      std::optional<std::string> message = "token or time budget spent";
      co_return co_await end_run(run, JobStatus::over_budget, std::move(message), true);
    }
    // A cap of 3 lets turns 1, 2 and 3 run and stops here on the fourth pass.
    if (run.turns >= request.turn_cap) {
      std::optional<std::string> message = "turn cap " + std::to_string(request.turn_cap) + " reached";
      co_return co_await end_run(run, JobStatus::over_budget, std::move(message), true);
    }
    const std::uint32_t n = ++run.turns;
    // The call gets its own copy of the conversation, because it is moved into the provider while
    // the run's copy keeps growing.
    Request call{*model, request.system_prompt, run.conversation, specs, std::nullopt, request.max_output_tokens,
                 request.temperature, deadline_of(run), request.model_idle_limit};
    run.log.push("turn", {{"messages", call.messages.size()}, {"n", n}});
    // Both the request's switch and the debug level are needed, as the text holds the whole
    // prompt; it has to be built before `call` is moved.
    if (request.log_prompts && log::enabled(log::Level::debug, target)) {
      const std::string text = debug_text(call);
      log::debug(target, "prompt", {{"run", run_id}, {"turn", std::uint64_t{n}}, {"request", text}});
    }
    // Kept outside the awaited coroutine, so that the text received so far outlives it when the
    // deadline cuts it off.
    TurnResult done;
    // Cannot wrap below zero: the loop has already ended the run if tokens_used reached the
    // budget.
    const std::uint64_t tokens_left = request.token_budget - run.tokens_used;
    auto turn = co_await runtime::with_deadline(deadline_of(run),
                                                model_turn(*provider, std::move(call), run.steps, done, tokens_left));
    // Three endings meet here: an empty `turn` means the deadline passed, a set inner value is the
    // provider's failure, and `stopped` is a size or budget stop. Only the provider's failure
    // gives the status failed; the others are over_budget.
    if (!turn || *turn || done.stopped) {
      keep_partial_answer(run, done);
      const bool failed = turn && *turn;
      std::optional<std::string> message = !turn ? "wall clock spent" : failed ? (*turn)->message() : *done.stopped;
      co_return co_await end_run(run, failed ? JobStatus::failed : JobStatus::over_budget, std::move(message), true);
    }
    run.tokens_used += done.tokens();
    add_usage(run.usage, done.usage);
    run.log.push("usage", usage_record(done.usage));
    // An address that answers with something other than a model is a failure, not an empty
    // answer; a model that itself said nothing still ends well.
    if (done.unanswered && done.text.empty() && done.calls.empty()) {
      std::optional<std::string> message = "provider " + provider->name() + ": " + *done.unanswered;
      co_return co_await end_run(run, JobStatus::failed, std::move(message), false);
    }
    log::info(target, "turn",
              {{"run", run_id}, {"turn", std::uint64_t{n}}, {"tool_calls", std::uint64_t{done.calls.size()}},
               {"input_tokens", std::uint64_t{done.usage.input_tokens}},
               {"output_tokens", std::uint64_t{done.usage.output_tokens}}});
    Message answer{Role::assistant, {}};
    if (!done.text.empty()) answer.content.push_back(Part::text(done.text));
    // The calls are recorded in the answer before their results are added, so the next request
    // shows the model what each result belongs to.
    for (const ToolCall& c : done.calls) answer.content.push_back(Part{c});
    run.conversation.push_back(answer);
    run.outcome.new_messages.push_back(std::move(answer));
    // Overwritten on each turn, so the outcome ends with the last answer's text, not with all of
    // them joined.
    run.outcome.final_text = done.text;
    // An answer without tool calls is the final one; with calls, the loop goes round again so the
    // model can read the results.
    if (done.calls.empty()) co_return co_await end_run(run, JobStatus::ok, std::nullopt, true);
    if (auto stop = co_await run_tool_calls(run, done.calls)) {
      std::optional<std::string> message = std::move(stop->message);
      co_return co_await end_run(run, stop->status, std::move(message), true);
    }
  }
}

awaitable<RunOutcome> run_delegated(RunState& run, std::shared_ptr<DelegatedRunner> runner) {
  using namespace boost::asio::experimental::awaitable_operators;
  const RunRequest& request = run.request;
  std::optional<std::string> model = request.model;
  // Unlike run_turns, this path works without an endpoint table and without a model: the runner
  // then gets no model name.
  if (!model && run.services->endpoints) model = co_await run.services->endpoints->default_model(request.endpoint);
  run.outcome.unsent_uploads = provider_messages(run.conversation, request.uploads, false);
  for (const std::string& id : run.outcome.unsent_uploads) run.log.push("upload_unsent", {{"upload", id}});
  run.log.push("model", {{"loop", "delegated"},
                         {"model", model ? nlohmann::json(*model) : nlohmann::json(nullptr)},
                         {"provider", runner->name()},
                         {"tools", tool_names(run.tools)}});
  auto stop = std::make_shared<StopCell>();
  auto watch = stop->watch();
  // A confirmation waits at most five minutes and no longer than the run may last: 60 seconds stay
  // 60, 3600 become 300.
  const auto confirm_timeout = std::chrono::seconds(std::min<std::uint64_t>(request.wall_clock_seconds, 300));
  auto host = std::make_shared<ToolHost>(run.outcome.scope, confirm_timeout, run.log, run.tools, stop, run.steps);
  DelegatedRequest delegated{request.system_prompt, run.conversation, model, request.token_budget, request.turn_cap};

  // The first side to finish cancels the other. Index 0 is the runner's end, itself empty when the
  // deadline passed; index 1 means the stop cell changed while the runner was still at work.
  auto waited = co_await (runtime::with_deadline(deadline_of(run), runner->run(std::move(delegated), host, run.steps)) ||
                          watch.changed());
  std::optional<DelegatedOutcome> finished;
  // Stays in force only if the watch fired but the cell holds no reason.
  StopReason reason{JobStatus::failed, "the run stopped"};
  if (waited.index() == 0) {
    auto& bounded = std::get<0>(waited);
    if (!bounded) {
      reason = {JobStatus::over_budget, "wall clock spent"};
    } else if (*bounded) {
      finished = std::move(**bounded);
    } else {
      const DelegateError& e = bounded->error();
      const JobStatus status = std::holds_alternative<DelegateError::OverBudget>(e.value)        ? JobStatus::over_budget
                               : std::holds_alternative<DelegateError::ScopeViolation>(e.value) ? JobStatus::scope_violation
                                                                                                : JobStatus::failed;
      reason = {status, e.message()};
    }
  } else if (auto stored = stop->get()) {
    reason = *stored;
  }

  // Comes after the reason was read, so this entry cannot become the run's status.
  stop->record({JobStatus::ok, "the run is over"});
  const auto calls = host->calls().value_or(std::vector<ToolCallRecord>{});
  if (auto pending = run.context->read_pages.lock()) {
    for (const PagePlace& page : **pending) run.pages.add_page(page.vault, page.path);
  }
  // The runner's calls are rebuilt as one assistant message and one tool message with matching
  // ids, also for a run that failed. Without calls neither is added, which avoids empty messages.
  if (!calls.empty()) {
    Message asked{Role::assistant, {}};
    Message answered{Role::tool, {}};
    for (const ToolCallRecord& c : calls) {
      asked.content.push_back(Part{ToolCall{c.id, c.name, c.arguments}});
      answered.content.push_back(
          Part{Part::ToolResult{c.id, c.result ? *c.result : c.result.error().message(), !c.result.has_value()}});
    }
    run.outcome.new_messages.push_back(std::move(asked));
    run.outcome.new_messages.push_back(std::move(answered));
  }
  // The host's log replaces the run's, so anything pushed to run.log after the host was made and
  // before this line would be lost; the usage entry therefore comes later.
  if (auto log = host->log()) run.log = std::move(*log);
  if (!finished) {
    std::optional<std::string> message = std::move(reason.message);
    co_return co_await end_run(run, reason.status, std::move(message), false);
  }

  run.tokens_used += std::uint64_t{finished->usage.input_tokens} + finished->usage.output_tokens;
  add_usage(run.usage, finished->usage);
  run.log.push("usage", usage_record(finished->usage));
  log::info(target, "delegated run",
            {{"run", run.outcome.run_id.to_string()}, {"turns", std::uint64_t{finished->turns}},
             {"tool_calls", std::uint64_t{calls.size()}}, {"input_tokens", std::uint64_t{finished->usage.input_tokens}},
             {"output_tokens", std::uint64_t{finished->usage.output_tokens}}});
  run.outcome.final_text = finished->text;
  // Added after the calls and their results, to keep the messages in the order of the
  // conversation.
  run.outcome.new_messages.push_back(Message{Role::assistant, {Part::text(finished->text)}});
  co_return co_await end_run(run, JobStatus::ok, std::nullopt, true);
}

}  // namespace

awaitable<Result<RunOutcome, AgentError>> run_agent(RunRequest request, std::shared_ptr<AgentServices> services,
                                                    std::optional<StepSender> steps) {
  const codec::Ulid run_id = codec::Ulid::generate();
  auto spec = build_run_scope(*services, request);
  if (!spec) co_return fail(std::move(spec.error()));
  auto scope = RunScope::compile(request.principal, services->hook, *spec);
  if (!scope) co_return fail(std::move(scope.error()));
  std::string actor;
  // A job acts under its own name whatever the principal is; otherwise only a user principal is
  // accepted, and the run is refused before anything is logged.
  if (request.job) {
    actor = request.job->name;
  } else if (request.principal.kind == Principal::Kind::user) {
    actor = request.user_id;
  } else {
    co_return fail(AgentError{AgentError::Kind::no_principal, {}});
  }
  // Taken before the scope is moved into the tool context below.
  const auto vaults = unique_vault_ids(scope->read);

  // request and services are moved from here on; later code has to go through `req` and
  // run.services.
  RunState run{.request = std::move(request), .services = std::move(services), .steps = std::move(steps)};
  const RunRequest& req = run.request;
  run.log = RunLog::start(run_id, req.user_id, req.endpoint, vaults, spec->excluded_vaults);

  auto context = std::make_shared<ToolContext>();
  context->scope = std::move(*scope);
  context->vaults = vaults;
  context->actor = std::move(actor);
  context->origin = req.job ? contracts::ChangeOrigin::job(req.job->name)
                            : contracts::ChangeOrigin::device(req.principal.device);
  context->store = run.services->store;
  context->search = run.services->search;
  // A job gets no confirmer, even if its request names a channel.
  if (!req.job && req.confirm_channel) {
    context->confirmer = std::make_shared<Confirmer>(
        run.steps, req.confirm_channel, std::chrono::seconds(std::min<std::uint64_t>(req.wall_clock_seconds, 300)));
  }
  context->vault_names = run.services->vault_names;
  context->uploads = req.uploads;
  // Starts from the revisions the caller already knew; end_run copies the grown set back into the
  // outcome.
  if (auto seen = context->seen_revisions.lock()) **seen = req.seen_revisions;
  context->fetch_client = run.services->http_client;
  if (run.services->fetch_policy) context->fetch_policy = run.services->fetch_policy;
  context->is_job = req.job.has_value();
  run.context = context;
  // Needs the web permission from the spec, so it has to run before the spec is moved into the
  // outcome.
  run.tools = agent_tools(context, spec->allow_web);
  run.conversation = req.messages;
  run.outcome.run_id = run_id;
  run.outcome.scope = std::move(*spec);
  run.outcome.log = run.log;
  // The clock starts after the set-up, so building the scope and tools does not use up the run's
  // time.
  run.start = Clock::now();

  if (run.services->delegated) {
    // A null runner means the endpoint is not a delegated one, and the run goes on to the provider
    // lookup.
    if (auto runner = run.services->delegated->runner(req.endpoint)) co_return co_await run_delegated(run, runner);
  }
  if (!run.services->endpoints) {
    std::optional<std::string> message = "unknown provider: no endpoint table";
    co_return co_await end_run(run, JobStatus::failed, std::move(message), false);
  }
  auto provider = co_await run.services->endpoints->resolve(req.endpoint, req.principal.carries_user());
  if (!provider) {
    std::optional<std::string> message = provider.error().message();
    co_return co_await end_run(run, JobStatus::failed, std::move(message), false);
  }
  co_return co_await run_turns(run, std::move(*provider));
}

}  // namespace nimbrel::agent
