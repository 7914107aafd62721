#pragma once
// The model endpoints a run may name, and the one table per process that turns them into
// provider objects: endpoints of this device (with API keys from the key store) and those
// of the servers this device is signed in to (reached through each server's chat proxy).
// Each map has its own lock, held only to copy a record in or out; providers are built
// anew for every lookup and never kept.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "libs/agent/agent_error.h"
#include "libs/agent/providers/provider.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/http/client.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/async_rw_lock.h"

namespace nimbrel::agent {

enum class Adapter : std::uint8_t { openai, anthropic, exec, builtin, claude_code };

// One provider of this device, as its settings record describes it.
struct Endpoint {
  std::string id;
  Adapter adapter = Adapter::openai;
  std::optional<std::string> base_url;  // none: the adapter's default; "" stays ""
  std::string model;
  std::optional<std::string> key;  // the key store entry "provider:{id}" when it has a key
  std::optional<std::map<std::string, std::string>> headers;
  std::map<std::string, nlohmann::json> options;
  bool embedding = false;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The fields of a device provider's settings record that make its endpoint.
struct DeviceProviderFields {
  std::string id;
  std::string kind;
  std::string adapter;
  std::optional<std::string> base_url;
  std::string default_model;
  bool has_key = false;
  std::optional<std::map<std::string, std::string>> headers;
  std::map<std::string, nlohmann::json> options;
};

// Why a settings record makes no endpoint; message() is the text shown to the caller.
struct EndpointRefusal {
  std::string text;
  std::string message() const { return text; }
};

// The id check first ("invalid provider id: {}"), then the adapter ("a device provider is
// openai or anthropic, not {}"). Reads nothing else; the key store is not asked.
Result<Endpoint, EndpointRefusal> make_device_endpoint(const DeviceProviderFields& fields);

struct EndpointRef {
  struct Device {
    std::string provider;
    friend bool operator==(const Device&, const Device&) = default;
  };
  struct UserServer {
    codec::Ulid server;
    std::string provider;
    friend bool operator==(const UserServer&, const UserServer&) = default;
  };
  struct OwnerModel {
    codec::Ulid server;
    std::string provider;
    friend bool operator==(const OwnerModel&, const OwnerModel&) = default;
  };
  std::variant<Device, UserServer, OwnerModel> value;
  friend bool operator==(const EndpointRef&, const EndpointRef&) = default;
};

// A signed-in server in the table.
struct ServerEndpointEntry {
  std::string api_base;  // the server's address, or its tunnel's, when the entry was made
  std::string token;  // this device's session token on the server
  ProviderLimits limits;
  std::map<std::string, std::string> models;  // provider id -> default model, once listed
  friend bool operator==(const ServerEndpointEntry&, const ServerEndpointEntry&) = default;
};

// Where API keys come from. A missing entry is none; a failure is the AgentError
// "key store: {}".
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual runtime::asio::awaitable<Result<std::optional<std::string>, AgentError>> get(std::string name) const = 0;
  virtual runtime::asio::awaitable<Result<void, AgentError>> set(std::string name, std::string value) const = 0;
  virtual runtime::asio::awaitable<Result<void, AgentError>> remove(std::string name) const = 0;
};

// How the run loop sees the table.
class Endpoints {
 public:
  virtual ~Endpoints() = default;
  virtual runtime::asio::awaitable<Result<SharedProvider, AgentError>> provider(EndpointRef endpoint) = 0;
  virtual runtime::asio::awaitable<std::optional<std::string>> default_model(EndpointRef endpoint) = 0;
  // `principal_has_user`: whether the run's principal carries a user name and a server id.
  // Without one the run fails "no user principal for this run" before anything is looked up.
  virtual runtime::asio::awaitable<Result<SharedProvider, AgentError>> resolve(EndpointRef endpoint,
                                                                              bool principal_has_user) = 0;
};

// The provider a server's chat proxy answers for: "{provider}@{host}" and
// "{base without trailing /}/api/v1/providers/{provider, one encoded segment}/chat".
std::string proxy_provider_name(std::string_view base, std::string_view provider);
std::string proxy_chat_url(std::string_view base, std::string_view provider);

class EndpointRegistry final : public Endpoints {
 public:
  EndpointRegistry(http::Client client, std::shared_ptr<const CredentialStore> keys)
      : client_(std::move(client)), keys_(std::move(keys)) {}
  EndpointRegistry(const EndpointRegistry&) = delete;
  EndpointRegistry& operator=(const EndpointRegistry&) = delete;

  const http::Client& client() const { return client_; }
  const std::shared_ptr<const CredentialStore>& keys() const { return keys_; }

  // Each replaces or removes the entry under its id; a cancelled wait for the lock changes
  // nothing.
  runtime::asio::awaitable<void> register_endpoint(Endpoint endpoint);
  runtime::asio::awaitable<void> unregister_endpoint(std::string id);
  runtime::asio::awaitable<void> set_server_endpoint(codec::Ulid server, ServerEndpointEntry entry);
  runtime::asio::awaitable<std::optional<ServerEndpointEntry>> server_endpoint(codec::Ulid server);

  runtime::asio::awaitable<Result<SharedProvider, AgentError>> provider(EndpointRef endpoint) override;
  runtime::asio::awaitable<std::optional<std::string>> default_model(EndpointRef endpoint) override;
  runtime::asio::awaitable<Result<SharedProvider, AgentError>> resolve(EndpointRef endpoint,
                                                                      bool principal_has_user) override;

 private:
  runtime::asio::awaitable<Result<SharedProvider, AgentError>> device_provider(std::string id);
  runtime::asio::awaitable<Result<SharedProvider, AgentError>> server_provider(codec::Ulid server,
                                                                             std::string provider);

  http::Client client_;
  std::shared_ptr<const CredentialStore> keys_;
  runtime::AsyncRwLock devices_lock_;
  std::unordered_map<std::string, Endpoint> devices_;
  runtime::AsyncRwLock servers_lock_;
  std::unordered_map<codec::Ulid, ServerEndpointEntry> servers_;
};

}  // namespace nimbrel::agent
