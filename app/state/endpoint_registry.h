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

namespace nimbrel::app {

class AppState;

using agent::EndpointRef;
using agent::EndpointRegistry;
using agent::ProviderLimits;
using agent::ServerEndpointEntry;

// API keys from the keychain; a keychain failure is the agent error "key store: {}".
class KeychainCredentialStore final : public agent::CredentialStore {
 public:
  explicit KeychainCredentialStore(SharedKeychain keychain) : keys_(std::move(keychain)) {}

  runtime::asio::awaitable<Result<std::optional<std::string>, agent::AgentError>> get(std::string name) const override;
  runtime::asio::awaitable<Result<void, agent::AgentError>> set(std::string name, std::string value) const override;
  runtime::asio::awaitable<Result<void, agent::AgentError>> remove(std::string name) const override;

 private:
  KeychainKeyStore keys_;
};

// bad_request "invalid provider id: {}" or "a device provider is openai or anthropic, not {}".
Result<agent::Endpoint, ShellError> endpoint_from_device_provider(const DeviceProvider& provider);

// The start-up step: the provider's endpoint into the state's table, or its refusal.
runtime::asio::awaitable<Result<void, ShellError>> register_device_provider(std::shared_ptr<AppState> state,
                                                                           DeviceProvider provider);

}  // namespace nimbrel::app
