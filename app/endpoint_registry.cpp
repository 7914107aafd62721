/*
 * Keeps one endpoint entry per server behind an awaited read-write lock; setting a server again
 * replaces its entry.
 */
#include "app/endpoint_registry.h"

namespace nimbrel::app {

runtime::asio::awaitable<void> EndpointRegistry::set_server_endpoint(codec::Ulid server,
                                                                    ServerEndpointEntry entry) {
  auto guard = co_await servers_lock_.write();
  // Without the lock the entry is dropped silently.
  if (!guard) co_return;
  servers_.insert_or_assign(server, std::move(entry));
}

runtime::asio::awaitable<std::optional<ServerEndpointEntry>> EndpointRegistry::server_endpoint(
    codec::Ulid server) {
  auto guard = co_await servers_lock_.read();
  // A failed lock looks like an unknown server to the caller.
  if (!guard) co_return std::nullopt;
  const auto it = servers_.find(server);
  if (it == servers_.end()) co_return std::nullopt;
  co_return it->second;
}

}  // namespace nimbrel::app
