#pragma once
// The application's side of the assistant's endpoint table (libs/agent/endpoints.h): the key
// store over the keychain, and the endpoint of a device provider's settings record.
#include <memory>

#include "app/state/keychain.h"
#include "app/settings/prefs_records.h"
#include "app/errors/shell_error.h"
#include "libs/agent/endpoints.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::app {

class AppState;

using agent::EndpointRef;
using agent::EndpointRegistry;
using agent::ProviderLimits;
using agent::ServerEndpointEntry;

// API keys from the keychain, each call on the blocking pool (the OS store blocks on D-Bus);
// a keychain failure, or a call the pool could not run, is the agent error "key store: {}".
class KeychainCredentialStore final : public agent::CredentialStore {
 public:
  KeychainCredentialStore(SharedKeychain keychain, std::shared_ptr<runtime::BlockingPool> pool)
      : keychain_(std::move(keychain)), pool_(std::move(pool)) {}

  runtime::asio::awaitable<Result<std::optional<std::string>, agent::AgentError>> get(std::string name) const override;
  runtime::asio::awaitable<Result<void, agent::AgentError>> set(std::string name, std::string value) const override;
  runtime::asio::awaitable<Result<void, agent::AgentError>> remove(std::string name) const override;

 private:
  SharedKeychain keychain_;
  std::shared_ptr<runtime::BlockingPool> pool_;
};

// bad_request "invalid provider id: {}" or "a device provider is openai or anthropic, not {}".
Result<agent::Endpoint, ShellError> endpoint_from_device_provider(const DeviceProvider& provider);

// The start-up step: the provider's endpoint into the state's table, or its refusal.
runtime::asio::awaitable<Result<void, ShellError>> register_device_provider(std::shared_ptr<AppState> state,
                                                                           DeviceProvider provider);

}  // namespace nimbrel::app
