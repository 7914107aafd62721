#pragma once
// The assistant's table of model endpoints, as far as the application state fills it: one
// entry per signed-in server, with the address and token through which the server's model
// providers are reached. The device endpoints (providers configured on this device) and the
// lookups of a run belong to the assistant and join this table with it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/state/keychain.h"
#include "platform/codec/ulid.h"
#include "platform/http/client.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/async_rw_lock.h"

namespace nimbrel::app {

// What a provider reached through a server accepts.
struct ProviderLimits {
  std::uint32_t context_tokens = 128000;
  bool tools = true;
  bool streaming = true;  // carried for the provider; nothing reads it yet
  bool images = true;

  friend bool operator==(const ProviderLimits&, const ProviderLimits&) = default;
};

struct ServerEndpointEntry {
  std::string api_base;  // the server's address, or its tunnel's, when the entry was made
  std::string token;     // this device's session token on the server
  ProviderLimits limits;
  std::map<std::string, std::string> models;  // provider id -> default model, once listed

  friend bool operator==(const ServerEndpointEntry&, const ServerEndpointEntry&) = default;
};

class EndpointRegistry {
 public:
  // Both the client and the key store are handed on to the providers the table builds.
  EndpointRegistry(http::Client client, std::shared_ptr<KeychainKeyStore> keys)
      : client_(std::move(client)), keys_(std::move(keys)) {}
  EndpointRegistry(const EndpointRegistry&) = delete;
  EndpointRegistry& operator=(const EndpointRegistry&) = delete;

  const http::Client& client() const { return client_; }
  const std::shared_ptr<KeychainKeyStore>& keys() const { return keys_; }

  // Stores the entry under the server's id, replacing an earlier one. A wait for the lock
  // that is cancelled stores nothing.
  runtime::asio::awaitable<void> set_server_endpoint(codec::Ulid server, ServerEndpointEntry entry);
  // A copy of the server's entry.
  runtime::asio::awaitable<std::optional<ServerEndpointEntry>> server_endpoint(codec::Ulid server);

 private:
  http::Client client_;
  std::shared_ptr<KeychainKeyStore> keys_;
  runtime::AsyncRwLock servers_lock_;
  std::unordered_map<codec::Ulid, ServerEndpointEntry> servers_;
};

}  // namespace nimbrel::app
