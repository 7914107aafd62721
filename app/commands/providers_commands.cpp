/*
 * Lists, saves, tests and deletes model providers on two roads: with `server` given the call is
 * relayed to that server, otherwise it concerns this device. A device provider lives in three
 * places: a record in the settings, an API key in the keychain and an endpoint in the registry.
 * Saving and deleting touch them in that order of keychain, settings, registry, and stop at the
 * first failure. The test reads the saved record but sends its request through the registry's
 * endpoint.
 */
#include "app/commands/providers_commands.h"

#include "app/state/app_state.h"
#include "app/commands/server_url.h"
#include "app/state/endpoint_registry.h"
#include "app/state/keychain_task.h"
#include "app/signin/provider_routes.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app::commands {

namespace {

using Json = nlohmann::json;
using Answer = Result<Json, ShellError>;

// Saving and deleting must build the same name, or a key would outlive its provider; the id
// "local" gives "provider:local".
std::string provider_entry_name(const std::string& id) { return "provider:" + id; }

// The server road: the address normalised, then the provider's typed call.
template <class Call, class... Rest>
asio::awaitable<Answer> relay(std::shared_ptr<AppState> state, const std::string& server, Call call, Rest... rest) {
  // `server` is a reference into the caller's arguments, so callers must await relay directly,
  // while those arguments are still alive. The remaining arguments are held by value and moved on.
  auto url = normalize_server_url(server);
  if (!url) co_return fail(std::move(url.error()));
  co_return co_await call(std::move(state), std::move(*url), std::move(rest)...);
}

// The pointer reaches into `prefs` and lasts only as long as that object, so callers keep a local
// snapshot beside it. Null when no id matches.
const DeviceProvider* first_with_id(const Prefs& prefs, const std::string& id) {
  for (const auto& p : prefs.providers) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

// Fills the gaps: empty settings give kind "chat", adapter "openai" and an empty default model,
// while `base_url` stays absent. `has_key` is passed in because it also depends on the older
// record.
DeviceProvider record_from(const std::string& id, const providers_args::ProviderSettings& given, bool has_key) {
  DeviceProvider record;
  record.id = id;
  record.kind = given.kind.value_or("chat");
  record.adapter = given.adapter.value_or("openai");
  record.base_url = given.base_url;
  record.default_model = given.default_model.value_or("");
  record.has_key = has_key;
  if (given.headers) record.headers = *given.headers;
  if (given.options) {
    for (const auto& [k, v] : given.options->items()) record.options[k] = v;
  }
  return record;
}

// The test call: the provider's stream read to its end, its first error the failure. It
// passes only when a model spoke: a wrong address that answers 200 with a page, a bare
// document or an empty stream is said for what it is, not taken as a model.
asio::awaitable<std::optional<std::string>> run_test(std::shared_ptr<AppState> state, std::string id,
                                                     std::string model) {
  agent::EndpointRef endpoint{agent::EndpointRef::Device{id}};
  auto provider = co_await state->endpoints->provider(std::move(endpoint));
  if (!provider) co_return ShellError::from_agent_error(provider.error()).message();
  // A tiny request is enough, since the reply's text is never compared with anything; only errors
  // and an unanswered end count.
  agent::Request request;
  request.model = std::move(model);
  request.system = "Reply with the single word OK.";
  request.messages.push_back(agent::Message{agent::Role::user, {agent::Part::text("ping")}});
  request.max_tokens = 8;
  request.temperature = 0.0f;
  auto stream = co_await (*provider)->stream(std::move(request));
  if (!stream) co_return stream.error().message();
  for (;;) {
    auto item = co_await stream->receive();
    // The stream closing without an earlier error is the success case, answered as no message.
    if (!item) co_return std::nullopt;
    if (auto* error = std::get_if<agent::ProviderEvent::Error>(&item->value)) co_return error->error.message();
    // A Done event without `unanswered` does not end the loop; reading goes on until the stream
    // closes.
    if (auto* done = std::get_if<agent::ProviderEvent::Done>(&item->value); done && done->unanswered) {
      co_return "provider " + id + ": " + *done->unanswered;
    }
  }
}

}  // namespace

// Shows only that a key exists, never the key, and leaves out the headers and options as well. The
// owner is read from the current settings, so a device with no server gives "me@device" and one
// signed in gives the first server's user, as in "ana@" followed by its server id.
Json device_provider_json(AppState& state, const DeviceProvider& provider) {
  const Prefs prefs = state.prefs();
  Json view = {{"id", provider.id},
               {"kind", provider.kind},
               {"adapter", provider.adapter},
               {"defaultModel", provider.default_model},
               {"hasKey", provider.has_key},
               {"owner", prefs.servers.empty()
                             ? std::string("me@device")
                             : prefs.servers.front().username + "@" + prefs.servers.front().server_id.to_string()}};
  if (provider.base_url) view["baseUrl"] = *provider.base_url;
  return view;
}

asio::awaitable<Answer> providers_list(std::shared_ptr<AppState> state, providers_args::ListArgs args) {
  // A server's list is passed on as it came; only the device's own list is built here.
  if (args.server) co_return co_await relay(state, *args.server, &signin::server_providers);
  Json list = Json::array();
  for (const auto& provider : state->prefs().providers) list.push_back(device_provider_json(*state, provider));
  co_return list;
}

asio::awaitable<Answer> providers_put(std::shared_ptr<AppState> state, providers_args::PutArgs args) {
  if (args.server) co_return co_await relay(state, *args.server, &signin::put_server_provider, args.id, args.provider);
  // The id becomes part of the keychain entry name, so it is checked before anything is read or
  // stored.
  if (auto checked = signin::check_provider_id(args.id); !checked) co_return fail(std::move(checked.error()));
  const Prefs prefs = state->prefs();
  const DeviceProvider* older = first_with_id(prefs, args.id);
  const auto given = contracts::read_given<providers_args::ProviderSettings>(args.provider);
  const bool key_given = given.api_key.has_value();
  // Without a key in the settings the older flag carries over, and a new provider starts with
  // false. An empty key gives false and a non-empty one true.
  bool has_key = older && older->has_key;
  if (key_given) has_key = !given.api_key->empty();
  DeviceProvider record = record_from(args.id, given, has_key);
  // Built before anything is stored, so settings that make no endpoint are refused with the
  // keychain and the record untouched.
  auto endpoint = endpoint_from_device_provider(record);
  if (!endpoint) co_return fail(std::move(endpoint.error()));
  // An absent key skips this block and leaves the stored one alone; an empty key deletes it. The
  // keychain comes before the record, so a new `has_key` is saved only once the keychain has done
  // its part.
  if (key_given) {
    const std::string& value = *given.api_key;
    Result<void, ShellError> stored;
    if (value.empty()) {
      stored = co_await keychain_delete(*state->blocking, state->keychain, provider_entry_name(args.id));
    } else {
      stored = co_await keychain_set(*state->blocking, state->keychain, provider_entry_name(args.id), value);
    }
    if (!stored) co_return fail(std::move(stored.error()));
  }
  auto put_record = [&](Prefs& p) {
    // Every record with this id is dropped before the new one is added, so the id stands once
    // afterwards; a changed provider moves to the end of the list.
    std::erase_if(p.providers, [&](const DeviceProvider& d) { return d.id == args.id; });
    p.providers.push_back(record);
  };
  auto changed = co_await change_prefs_on_pool(state, std::move(put_record));
  if (!changed) co_return fail(std::move(changed.error()));
  // Last, so that the registry takes up the new endpoint only when the settings were changed
  // without error.
  co_await state->endpoints->register_endpoint(std::move(*endpoint));
  co_return device_provider_json(*state, record);
}

asio::awaitable<Answer> providers_test(std::shared_ptr<AppState> state, providers_args::IdArgs args) {
  co_return co_await providers_test_within(std::move(state), std::move(args), provider_test_limit);
}

asio::awaitable<Answer> providers_test_within(std::shared_ptr<AppState> state, providers_args::IdArgs args,
                                              std::chrono::milliseconds limit) {
  // The limit below covers only providers of this device; a server's test is relayed without it.
  if (args.server) co_return co_await relay(state, *args.server, &signin::test_server_provider, args.id);
  const Prefs prefs = state->prefs();
  const DeviceProvider* record = first_with_id(prefs, args.id);
  if (!record) co_return fail(ShellError::not_found("no provider " + args.id));
  if (auto checked = signin::check_provider_id(record->id); !checked) co_return fail(std::move(checked.error()));
  const auto start = std::chrono::steady_clock::now();
  // Two layers come back: the outer one is empty when the deadline passed, the inner one holds the
  // failure message, if any. A clean reply gives a set outer and an empty inner, hence ok true; a
  // late one gives ok false and "timed out".
  auto outcome = co_await runtime::with_deadline(start + limit, run_test(state, args.id, record->default_model));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto latency = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  std::optional<std::string> error;
  if (!outcome) {
    error = "provider " + args.id + ": timed out";
  } else {
    error = std::move(*outcome);
  }
  // `error` is tested here and moved from only afterwards; the key is added only on failure.
  Json answer = {{"ok", !error}, {"model", record->default_model}, {"latencyMs", latency}};
  if (error) answer["error"] = std::move(*error);
  co_return answer;
}

asio::awaitable<Result<Empty, ShellError>> providers_delete(std::shared_ptr<AppState> state, providers_args::IdArgs args) {
  if (args.server) {
    auto sent = co_await relay(state, *args.server, &signin::delete_server_provider, args.id);
    if (!sent) co_return fail(std::move(sent.error()));
    co_return Empty{};
  }
  // There is no lookup of the record, so an id without one does not answer not_found here.
  if (auto checked = signin::check_provider_id(args.id); !checked) co_return fail(std::move(checked.error()));
  // The key goes first: if that fails the provider is still listed, and the delete can be tried
  // again.
  auto removed = co_await keychain_delete(*state->blocking, state->keychain, provider_entry_name(args.id));
  if (!removed) co_return fail(std::move(removed.error()));
  auto changed = co_await change_prefs_on_pool(state, [&](Prefs& p) {
    std::erase_if(p.providers, [&](const DeviceProvider& d) { return d.id == args.id; });
  });
  if (!changed) co_return fail(std::move(changed.error()));
  co_await state->endpoints->unregister_endpoint(args.id);
  co_return Empty{};
}

asio::awaitable<Result<Empty, ShellError>> providers_logout(std::shared_ptr<AppState> state, providers_args::IdArgs args) {
  // Signing out exists only on the server road, so without a server it is refused before any call.
  if (!args.server) co_return fail(ShellError::bad_request("only a server's claude-code provider signs out"));
  auto sent = co_await relay(state, *args.server, &signin::logout_server_provider, args.id);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Empty{};
}

namespace {
// The three handlers that return bare JSON name their answer type here; the two that return Empty
// need none.
constexpr CommandRow rows[] = {
    command<&providers_list, std::vector<ProviderView>>("providers_list"),
    command<&providers_put, ProviderView>("providers_put"),
    command<&providers_test, ProviderTest>("providers_test"),     command<&providers_delete>("providers_delete"),
    command<&providers_logout>("providers_logout"),
};
}  // namespace

CommandRows providers_command_rows() noexcept { return rows; }

}  // namespace nimbrel::app::commands
