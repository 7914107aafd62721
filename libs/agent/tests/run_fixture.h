/*
 * Wires a complete set of agent services around fakes and drives run_agent to its end. The
 * constructor opens a store in the temporary folder, registers it and fills the services; a test
 * then puts pages, scripts the model's answers, makes a request and calls run(), which returns the
 * outcome together with every step sent on the way. The services hold the same shared objects as
 * the fixture, so hits set on the search or answers given to the confirmations reach the run.
 * Answers have to be scripted before the run that uses them.
 */
#pragma once
// A run against the fake server's scripted chat-completions model, over one vault opened in
// a temporary folder: what the tests of the run loop and its tools share.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/agent/confirm.h"
#include "libs/agent/run.h"
#include "libs/vaultstore/byte_stream.h"
#include "libs/vaultstore/open_store.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/model_routes.h"
#include "testing/temp_dir.h"

namespace nimbrel::agent::testing {

namespace fs = std::filesystem;

struct Call {
  std::string id;
  std::string name;
  nlohmann::json arguments;
};

// One chat-completions answer: its text, its tool calls and its usage.
inline std::string chat_answer(std::string_view text, const std::vector<Call>& calls = {}, std::uint32_t in = 10,
                               std::uint32_t out = 5) {
  std::string body;
  const auto data = [&](const nlohmann::json& chunk) { body += "data: " + chunk.dump() + "\n\n"; };
  if (!text.empty()) data({{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}});
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Each call has its own index, by which a reader tells the calls of one answer apart. The
    // arguments are dumped to a string, as the format wants them.
    data({{"choices",
           {{{"index", 0},
             {"delta",
              {{"tool_calls",
                {{{"index", i},
                  {"id", calls[i].id},
                  {"type", "function"},
                  {"function", {{"name", calls[i].name}, {"arguments", calls[i].arguments.dump()}}}}}}}}}}}});
  }
  data({{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", calls.empty() ? "stop" : "tool_calls"}}}},
        {"usage", {{"prompt_tokens", in}, {"completion_tokens", out}}}});
  body += "data: [DONE]\n\n";
  return body;
}

// Everything a path may be read or written but a ".trash" component; the whole vault shown.
class OpenHook final : public PathPolicy {
 public:
  // The vault and the flag play no part. The slash belongs to the match, so ".trash/x" and
  // "a/.trash/x" are refused while a page named ".trashcan.md" passes.
  bool allows(const codec::Ulid&, std::string_view path, bool) const override {
    return path != ".trash" && !path.starts_with(".trash/") && path.find("/.trash/") == std::string_view::npos;
  }
  std::vector<std::string> readable_prefixes(const codec::Ulid&) const override { return {""}; }
};

// Hits as a search index would give them, whatever the query; the tests filter none.
class FixedSearch final : public SearchService {
 public:
  std::vector<search::SearchHit> hits;
  // search() is const by its interface but has to note each query, hence mutable.
  mutable std::vector<search::SearchQuery> asked;
  runtime::asio::awaitable<Result<std::vector<search::SearchHit>, contracts::SearchError>> search(
      std::vector<codec::Ulid>, search::SearchQuery query) const override {
    asked.push_back(query);
    // Returns a copy, so the same hits answer every later search too. The query's limit is not
    // applied, which leaves cutting and filtering to the caller.
    co_return hits;
  }
};

// outcome holds an error when the run was refused before it began; a run that began and then
// failed has a value whose status says so.
struct RunResult {
  Result<RunOutcome, AgentError> outcome;
  std::vector<ChatStep> steps;
};

class RunFixture : public ::testing::Test {
 protected:
  const codec::Ulid vault = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  const codec::Ulid server_id = *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ");
  const codec::Ulid device_id = *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVS0");

  // The checks are EXPECT and not ASSERT because a constructor can't use the return statement
  // inside ASSERT. The members declared below are already built when this body runs, so the
  // server's address and the registry can be used here. The folder has to exist before the store
  // is opened on it.
  RunFixture() {
    fs::create_directories(root());
    auto opened = vaultstore::open_store(root(), vault, {});
    EXPECT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(registry->insert(vault, opened->store));
    use_model_client(client);
    services->store = registry;
    services->hook = std::make_shared<OpenHook>();
    services->search = search;
    services->http_client = client;
  }

  // The endpoint "local" (the scripted model) reached through `model_client`.
  void use_model_client(http::Client model_client) {
    endpoints = std::make_shared<EndpointRegistry>(std::move(model_client), nullptr);
    Endpoint endpoint;
    endpoint.id = "local";
    endpoint.adapter = Adapter::openai;
    endpoint.base_url = server.url() + "/";
    endpoint.model = "m";
    EXPECT_TRUE(runner.block_on(endpoints->register_endpoint(endpoint)));
    services->endpoints = endpoints;
  }

  fs::path root() const { return folder.path() / "vault"; }

  // The run acts for alice in a vault whose people are alice and bob, which is what puts
  // Personal/bob/ out of its reach. The confirm channel is set, so the run can ask questions; a
  // test clears it to play a client that cannot.
  RunRequest request(std::string user_text = "hi") {
    RunRequest r = RunRequest::make(Principal::user_principal("alice", server_id, device_id), EndpointRef{EndpointRef::Device{"local"}},
                                    {ScopeVault{.people = {"alice", "bob"}, .vault = vault}}, "You help.",
                                    {Message{Role::user, {Part::text(std::move(user_text))}}});
    r.confirm_channel = confirmations;
    return r;
  }

  // The replies are used one for each model call, in order. A run that makes several turns needs
  // as many answers.
  void script(std::vector<std::string> answers) {
    std::vector<fakeserver::ModelReply> replies;
    for (auto& a : answers) replies.push_back(fakeserver::ModelReply::of(std::move(a)));
    fakeserver::script_model_replies(server, fakeserver::chat_completions_path, std::move(replies));
  }

  // The bodies the model was sent, in order.
  std::vector<nlohmann::json> model_requests() {
    std::vector<nlohmann::json> out;
    for (const auto& r : server.requests()) {
      // A body that is no JSON becomes a discarded value and throws nothing, so it still counts in
      // the size. The list goes back to the last server.clear_log(), not to the last run.
      if (r.path == fakeserver::chat_completions_path) out.push_back(nlohmann::json::parse(r.body, nullptr, false));
    }
    return out;
  }

  // Runs the request with a step channel; `on_step` sees each step as it arrives (it may
  // answer a question).
  RunResult run(RunRequest req, std::function<void(const ChatStep&)> on_step = {}) {
    using namespace boost::asio::experimental::awaitable_operators;
    // As parameters, the request, the services and the callback live in the coroutine's frame for
    // as long as it runs.
    auto done = runner.block_on([](RunRequest req, std::shared_ptr<AgentServices> services,
                                   std::function<void(const ChatStep&)> on_step)
                                    -> runtime::asio::awaitable<RunResult> {
      // The channel holds a limited number of steps. Reading them only after run_agent returned
      // could leave a long run waiting for room, so the collector runs beside it.
      auto [tx, rx] = runtime::make_channel<ChatStep>(step_channel_capacity);
      std::vector<ChatStep> steps;
      auto collect = [](StepReceiver rx, std::vector<ChatStep>& steps,
                        std::function<void(const ChatStep&)> on_step) -> runtime::asio::awaitable<void> {
        for (;;) {
          auto step = co_await rx.receive();
          if (!step) co_return;
          // Called inside the run, before the next step is taken, so a callback that blocks holds
          // up the collector. Answering a question here is fine; work that waits for the runner,
          // such as put(), belongs on a thread of its own.
          if (on_step) on_step(*step);
          steps.push_back(std::move(*step));
        }
      };
      // The && waits for both sides. run_agent is given the only sender, and the collector returns
      // once the channel has closed and its last step is read, so no step is lost.
      auto outcome = co_await (run_agent(std::move(req), services, std::move(tx)) &&
                               collect(std::move(rx), steps, std::move(on_step)));
      co_return RunResult{std::move(outcome), std::move(steps)};
    }(std::move(req), services, std::move(on_step)));
    EXPECT_TRUE(done);
    return std::move(*done);
  }

  // Writes through the registry, as a saved page would be, so the store knows of the change. A
  // test that wants a change the store has not noticed writes the file itself.
  void put(const std::string& path, std::string_view text) {
    auto written = runner.block_on(registry->write(vault, path, vaultstore::bytes_stream(text), {}));
    // The outer result belongs to block_on and the inner one to the write, so both are checked.
    ASSERT_TRUE(written && *written) << path;
  }
  // Reads the file past the store and its index, in binary so that line ends stay as they are. A
  // file that can't be opened gives no value, which is how tests check that a page is absent.
  std::optional<std::string> on_disk(const std::string& path) const {
    std::ifstream in(root() / fs::path(path), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> record_kinds(const RunOutcome& outcome) const {
    std::vector<std::string> kinds;
    for (const auto& r : outcome.log.records) kinds.push_back(r.kind);
    return kinds;
  }

  // Members are destroyed in reverse order, so the folder goes last, after the registry and the
  // pool that work on it. The pool stands before the registry because the registry's initialiser
  // uses it.
  nimbrel::testing::TempDir folder;
  runtime::IoRunner runner{1};
  runtime::BlockingPool pool{2};
  fakeserver::FakeServer server;
  http::Client client = http::Client::create().value();
  std::shared_ptr<vaultstore::StoreRegistry> registry = std::make_shared<vaultstore::StoreRegistry>(pool);
  std::shared_ptr<EndpointRegistry> endpoints;
  std::shared_ptr<FixedSearch> search = std::make_shared<FixedSearch>();
  std::shared_ptr<PendingConfirmations> confirmations = std::make_shared<PendingConfirmations>();
  std::shared_ptr<AgentServices> services = std::make_shared<AgentServices>();
};

// Gives null for a step of another kind, so one call both tests the kind and reaches the value.
// The pointer looks into the step and lasts no longer than it does.
template <class V>
const V* step_as(const ChatStep& step) {
  return std::get_if<V>(&step.kind);
}

}  // namespace nimbrel::agent::testing
