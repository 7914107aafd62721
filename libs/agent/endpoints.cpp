/*
 * Keeps two tables, device endpoints by id and server entries by server id, and builds a chat
 * provider from them on request. A run comes in through resolve, which passes to provider, and the
 * kind of reference then picks the table. A device endpoint may need a key from the key store
 * first, while a server entry carries its own token and leads to that server's proxy route. Each
 * table has its own lock, and lookups copy what they need so that nothing is built while a lock is
 * held.
 */
#include "libs/agent/endpoints.h"

#include "libs/agent/providers/build_provider.h"
#include "libs/contracts/provider_id.h"
#include "platform/codec/percent.h"

namespace nimbrel::agent {

Result<Endpoint, EndpointRefusal> make_device_endpoint(const DeviceProviderFields& fields) {
  // The id is checked before anything is derived from it, as it also becomes part of the key's
  // name below.
  if (auto id = contracts::ProviderId::parse(fields.id); !id) return fail(EndpointRefusal{id.error().message()});
  Endpoint endpoint;
  if (fields.adapter == "openai") {
    endpoint.adapter = Adapter::openai;
  } else if (fields.adapter == "anthropic") {
    endpoint.adapter = Adapter::anthropic;
  } else {
    return fail(EndpointRefusal{"a device provider is openai or anthropic, not " + fields.adapter});
  }
  endpoint.id = fields.id;
  // Any kind other than exactly "embedding" gives false.
  endpoint.embedding = fields.kind == "embedding";
  endpoint.base_url = fields.base_url;
  // This is the name to look the key up by, not the key: id "p1" gives "provider:p1". Without a
  // key the field stays empty and device_provider skips the key store.
  if (fields.has_key) endpoint.key = "provider:" + fields.id;
  endpoint.model = fields.default_model;
  endpoint.headers = fields.headers;
  endpoint.options = fields.options;
  return endpoint;
}

// Builds a display name such as "p1@host:8080" from provider "p1" and a base on host:8080 with
// some path behind it. The scheme has to go first, or the search for a slash would stop inside it.
std::string proxy_provider_name(std::string_view base, std::string_view provider) {
  while (base.starts_with("https://")) base.remove_prefix(8);
  while (base.starts_with("http://")) base.remove_prefix(7);
  // Without a slash find gives npos, and substr then takes the whole rest.
  const auto slash = base.find('/');
  return std::string(provider) + "@" + std::string(base.substr(0, slash));
}

// Trailing slashes are dropped so that a base ending in "/app/" continues as
// "/app/api/v1/providers/" and not with a double slash.
std::string proxy_chat_url(std::string_view base, std::string_view provider) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/api/v1/providers/" + codec::percent_encode_path_segment(provider) + "/chat";
}

runtime::asio::awaitable<void> EndpointRegistry::register_endpoint(Endpoint endpoint) {
  auto guard = co_await devices_lock_.write();
  // Without the lock the table stays as it was, and the caller is not told.
  if (!guard) co_return;
  // The key is a copy, because moving endpoint.id itself could leave the stored endpoint without
  // its id.
  std::string id = endpoint.id;
  devices_.insert_or_assign(std::move(id), std::move(endpoint));
}

runtime::asio::awaitable<void> EndpointRegistry::unregister_endpoint(std::string id) {
  auto guard = co_await devices_lock_.write();
  if (!guard) co_return;
  devices_.erase(id);
}

runtime::asio::awaitable<void> EndpointRegistry::set_server_endpoint(codec::Ulid server, ServerEndpointEntry entry) {
  auto guard = co_await servers_lock_.write();
  if (!guard) co_return;
  // Replaces the whole entry, so token, limits and models from an earlier call do not survive.
  servers_.insert_or_assign(server, std::move(entry));
}

runtime::asio::awaitable<std::optional<ServerEndpointEntry>> EndpointRegistry::server_endpoint(codec::Ulid server) {
  auto guard = co_await servers_lock_.read();
  if (!guard) co_return std::nullopt;
  const auto it = servers_.find(server);
  if (it == servers_.end()) co_return std::nullopt;
  // Hands out a copy, which stays valid after the lock is released and the table changes.
  co_return it->second;
}

runtime::asio::awaitable<Result<SharedProvider, AgentError>> EndpointRegistry::device_provider(std::string id) {
  // The endpoint is copied out in a short scope, so the read lock is not held while the key store
  // is awaited.
  std::optional<Endpoint> endpoint;
  {
    auto guard = co_await devices_lock_.read();
    if (guard) {
      if (const auto it = devices_.find(id); it != devices_.end()) endpoint = it->second;
    }
  }
  // A lock that could not be taken ends here too, and reads as an unknown provider.
  if (!endpoint) co_return fail(AgentError::unknown_provider(std::move(id)));
  std::optional<std::string> key;
  if (endpoint->key) {
    auto found = co_await keys_->get(*endpoint->key);
    if (!found) co_return fail(std::move(found.error()));
    key = std::move(*found);
  }
  auto built = build_provider(client_, *endpoint, std::move(key));
  if (!built) co_return fail(AgentError::provider(std::move(built.error())));
  co_return std::move(*built);
}

runtime::asio::awaitable<Result<SharedProvider, AgentError>> EndpointRegistry::server_provider(codec::Ulid server,
                                                                                              std::string provider) {
  std::optional<ServerEndpointEntry> entry = co_await server_endpoint(server);
  if (!entry) co_return fail(AgentError::of(AgentError::Kind::unknown_server, server.to_string()));
  // The id becomes one path segment of the proxy's URL: these three would name another route.
  if (provider.empty() || provider == "." || provider == "..") {
    co_return fail(AgentError::unknown_provider(std::move(provider)));
  }
  // The entry is this call's own copy, so its token can be moved out without touching the table.
  co_return server_proxy_provider(proxy_provider_name(entry->api_base, provider), proxy_chat_url(entry->api_base, provider),
                                  std::move(entry->token), entry->limits, client_);
}

runtime::asio::awaitable<Result<SharedProvider, AgentError>> EndpointRegistry::provider(EndpointRef endpoint) {
  if (auto* device = std::get_if<EndpointRef::Device>(&endpoint.value)) {
    co_return co_await device_provider(std::move(device->provider));
  }
  if (auto* own = std::get_if<EndpointRef::UserServer>(&endpoint.value)) {
    co_return co_await server_provider(own->server, std::move(own->provider));
  }
  // Only OwnerModel is left here; it takes the same server path as UserServer.
  auto& named = std::get<EndpointRef::OwnerModel>(endpoint.value);
  co_return co_await server_provider(named.server, std::move(named.provider));
}

// Reads the tables only, without building a provider or asking for a key. An empty result means
// that the lock, the entry or, for a server, the provider's model was not there.
runtime::asio::awaitable<std::optional<std::string>> EndpointRegistry::default_model(EndpointRef endpoint) {
  if (const auto* device = std::get_if<EndpointRef::Device>(&endpoint.value)) {
    auto guard = co_await devices_lock_.read();
    if (!guard) co_return std::nullopt;
    const auto it = devices_.find(device->provider);
    if (it == devices_.end()) co_return std::nullopt;
    co_return it->second.model;
  }
  const auto* own = std::get_if<EndpointRef::UserServer>(&endpoint.value);
  const codec::Ulid server = own ? own->server : std::get<EndpointRef::OwnerModel>(endpoint.value).server;
  // The reference points into the endpoint parameter, which lives in the coroutine's frame and so
  // outlasts the wait for the lock.
  const std::string& provider = own ? own->provider : std::get<EndpointRef::OwnerModel>(endpoint.value).provider;
  auto guard = co_await servers_lock_.read();
  if (!guard) co_return std::nullopt;
  const auto it = servers_.find(server);
  if (it == servers_.end()) co_return std::nullopt;
  const auto model = it->second.models.find(provider);
  if (model == it->second.models.end()) co_return std::nullopt;
  co_return model->second;
}

runtime::asio::awaitable<Result<SharedProvider, AgentError>> EndpointRegistry::resolve(EndpointRef endpoint,
                                                                                      bool principal_has_user) {
  // Refused before any lookup, so a run without a user never causes a key to be read.
  if (!principal_has_user) co_return fail(AgentError{AgentError::Kind::no_principal, {}});
  co_return co_await provider(std::move(endpoint));
}

}  // namespace nimbrel::agent
