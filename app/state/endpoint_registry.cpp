/*
 * Connects the assistant's endpoint table to the application: stored API keys come from the
 * keychain, and a device provider's settings record becomes an endpoint. The store's methods each
 * await one keychain task on the pool and turn its ShellError into an AgentError. Registration
 * first builds the endpoint from the record, then hands it to the state's table.
 */
#include "app/state/endpoint_registry.h"

#include "app/state/app_state.h"
#include "app/state/keychain_task.h"

namespace nimbrel::app {

namespace {
// Only the message text crosses over; the kind of the ShellError is dropped.
agent::AgentError key_store_error(const ShellError& error) { return agent::AgentError::key_store(error.message()); }
}  // namespace

runtime::asio::awaitable<Result<std::optional<std::string>, agent::AgentError>> KeychainCredentialStore::get(
    std::string name) const {
  auto found = co_await keychain_get(*pool_, keychain_, std::move(name));
  if (!found) co_return fail(key_store_error(found.error()));
  // An empty optional is passed on as a success, apart from the failure above.
  co_return std::move(*found);
}

runtime::asio::awaitable<Result<void, agent::AgentError>> KeychainCredentialStore::set(std::string name,
                                                                                       std::string value) const {
  auto done = co_await keychain_set(*pool_, keychain_, std::move(name), std::move(value));
  if (!done) co_return fail(key_store_error(done.error()));
  co_return Result<void, agent::AgentError>{};
}

runtime::asio::awaitable<Result<void, agent::AgentError>> KeychainCredentialStore::remove(std::string name) const {
  auto done = co_await keychain_delete(*pool_, keychain_, std::move(name));
  if (!done) co_return fail(key_store_error(done.error()));
  co_return Result<void, agent::AgentError>{};
}

Result<agent::Endpoint, ShellError> endpoint_from_device_provider(const DeviceProvider& provider) {
  // The values go in by position, so their order matters. Only the has_key flag is passed, not a
  // key.
  auto endpoint = agent::make_device_endpoint({provider.id, provider.kind, provider.adapter, provider.base_url,
                                               provider.default_model, provider.has_key, provider.headers,
                                               provider.options});
  if (!endpoint) return fail(ShellError::bad_request(std::move(endpoint.error().text)));
  return std::move(*endpoint);
}

runtime::asio::awaitable<Result<void, ShellError>> register_device_provider(std::shared_ptr<AppState> state,
                                                                           DeviceProvider provider) {
  // Built before the table is touched, so a refused record registers nothing.
  auto endpoint = endpoint_from_device_provider(provider);
  if (!endpoint) co_return fail(std::move(endpoint.error()));
  co_await state->endpoints->register_endpoint(std::move(*endpoint));
  co_return Result<void, ShellError>{};
}

}  // namespace nimbrel::app
