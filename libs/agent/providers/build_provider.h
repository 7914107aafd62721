#pragma once
// The three providers and the construction of a device endpoint's provider. Refused on a
// device: embedding endpoints, and the exec, builtin and claude-code adapters.
#include <map>
#include <optional>
#include <string>

#include "libs/agent/endpoints.h"
#include "libs/agent/providers/provider.h"
#include "platform/http/client.h"

namespace nimbrel::agent {

inline constexpr std::string_view openai_default_base = "http://127.0.0.1:11434";
inline constexpr std::string_view anthropic_default_base = "https://api.anthropic.com";

Result<SharedProvider, contracts::ProviderError> build_provider(const http::Client& client, const Endpoint& endpoint,
                                                                std::optional<std::string> api_key);

// name: "{provider}@{host}"; chat_url: the server's proxy route for that provider.
SharedProvider server_proxy_provider(std::string name, std::string chat_url, std::string token,
                                     ProviderLimits limits, http::Client client);

}  // namespace nimbrel::agent
