/*
 * Calls one provider directly, without the run loop, and gathers what it yields for comparison. A
 * test scripts the server's replies, makes an endpoint that points at that server, builds the
 * provider from it and passes it to run(), which returns an Outcome. The free functions serve both
 * ends: some write the raw chunks the server sends, the others build the events a test expects
 * back.
 */
#pragma once
// A provider against the fake server's scripted model routes, driven to the end of its
// stream on a runner of its own.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "libs/agent/endpoints.h"
#include "libs/agent/providers/build_provider.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/model_routes.h"

namespace nimbrel::agent {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// ProviderEvent and not in the testing namespace below.
inline void PrintTo(const ProviderEvent& e, std::ostream* os) {
  if (const auto* t = std::get_if<ProviderEvent::Text>(&e.value)) *os << "Text(" << t->text << ")";
  if (const auto* c = std::get_if<ToolCall>(&e.value)) *os << "ToolCall(" << c->id << ", " << c->name << ", " << c->arguments.dump() << ")";
  if (const auto* d = std::get_if<ProviderEvent::Done>(&e.value)) {
    *os << "Done(" << d->usage.input_tokens << ", " << d->usage.output_tokens << ", "
        << (d->usage.cost_usd ? std::to_string(*d->usage.cost_usd) : "none")
        << (d->unanswered ? ", " + *d->unanswered : std::string()) << ")";
  }
  if (const auto* x = std::get_if<ProviderEvent::Error>(&e.value)) *os << "Error(" << x->error.message() << ")";
}
}  // namespace nimbrel::agent

namespace nimbrel::agent::testing {

// What one call gave: the error of stream() or every item of the stream.
struct Outcome {
  // Set when stream() itself failed, and events is then empty. An error that arrives once the
  // stream is open is an item of events instead.
  std::optional<contracts::ProviderError> refused;
  std::vector<ProviderEvent> events;
};

inline Request ping_request() {
  Request r;
  r.model = "m";
  r.system = "Reply with the single word OK.";
  r.messages.push_back(Message{Role::user, {Part::text("ping")}});
  r.max_tokens = 8;
  r.temperature = 0.0f;
  return r;
}

class ProviderHarness {
 public:
  runtime::IoRunner runner{1};
  fakeserver::FakeServer server;
  http::Client client = http::Client::create().value();

  Endpoint endpoint(Adapter adapter, std::map<std::string, std::string> headers = {}) const {
    Endpoint e;
    e.id = "local";
    e.adapter = adapter;
    e.base_url = server.url() + "/";
    // Without headers the endpoint keeps its default member; an empty map is not assigned.
    if (!headers.empty()) e.headers = std::move(headers);
    return e;
  }

  SharedProvider build(const Endpoint& e, std::optional<std::string> key = std::nullopt) {
    // Success is taken for granted here, so a test of a refused endpoint or key has to call
    // build_provider itself.
    return build_provider(client, e, std::move(key)).value();
  }

  // Collects until the stream ends or `take` events have come. With take = 1 the loop stops after
  // the first event and the stream is dropped with the rest unread, as when a caller loses
  // interest; the default reads to the end.
  Outcome run(const Provider& provider, Request request = ping_request(), std::size_t take = SIZE_MAX) {
    return runner
        .block_on([](const Provider& p, Request r, std::size_t take) -> runtime::asio::awaitable<Outcome> {
          Outcome out;
          auto stream = co_await p.stream(std::move(r));
          if (!stream) {
            out.refused = stream.error();
            co_return out;
          }
          while (out.events.size() < take) {
            auto item = co_await stream->receive();
            if (!item) break;
            out.events.push_back(std::move(*item));
          }
          co_return out;
        }(provider, std::move(request), take))
        .value();
  }
};

// One chat-completions chunk of the first choice.
inline std::string chat_delta(const nlohmann::json& delta) {
  // The blank line ends the server-sent event; without it a reader would go on waiting for more of
  // the same event.
  return "data: " + nlohmann::json{{"choices", {{{"index", 0}, {"delta", delta}}}}}.dump() + "\n\n";
}

// A chat-completions reply that stops before the model finished it: its text, then a whole
// write_page call of `path`, and no finish reason or closing marker.
inline std::string unfinished_reply(std::string_view text, std::string_view path) {
  const nlohmann::json arguments = {{"path", path}, {"content", "gone"}};
  // The format carries a call's arguments as JSON text inside a string, so they are dumped once
  // here and escaped again when the chunk is dumped.
  const nlohmann::json call = {
      {"tool_calls",
       {{{"index", 0}, {"id", "w"}, {"type", "function"},
         {"function", {{"name", "write_page"}, {"arguments", arguments.dump()}}}}}}};
  return chat_delta({{"content", text}}) + chat_delta(call);
}

inline ProviderEvent text(std::string t) { return {ProviderEvent::Text{std::move(t)}}; }
inline ProviderEvent call(std::string id, std::string name, nlohmann::json args) {
  return {ToolCall{std::move(id), std::move(name), std::move(args)}};
}
inline ProviderEvent done(std::uint32_t in = 0, std::uint32_t out = 0, std::optional<double> cost = std::nullopt) {
  return {ProviderEvent::Done{Usage{in, out, cost}}};
}
inline ProviderEvent protocol(std::string name, std::string text) {
  return {ProviderEvent::Error{{contracts::ProviderError::Protocol{std::move(name), std::move(text)}}}};
}

}  // namespace nimbrel::agent::testing
