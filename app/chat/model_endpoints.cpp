/*
 * Builds the endpoint list in three stages: the vaults in scope, then the device's and servers'
 * providers, then a check of each provider against each vault. A server's reply feeds both the
 * list and, when the keychain holds a token for it, the endpoint table, so listing also changes
 * shared state. The text vault_refusal returns becomes the exclusion reason. A failed space lookup
 * ends the call, while a server without a usable answer is only passed over.
 */
#include "app/chat/model_endpoints.h"

#include <map>
#include <optional>
#include <utility>

#include "app/chat/chat_routes.h"
#include "app/chat/chat_server.h"
#include "app/server_access/server_api.h"
#include "app/signin/provider_routes.h"
#include "app/spaces/spaces.h"
#include "app/state/keychain_task.h"
#include "app/vaults/vault_lookup.h"

namespace nimbrel::app::chat {
namespace {

using Json = nlohmann::json;

struct ListedEndpoint {
  EndpointKind kind;
  // Empty for a device endpoint and set for the other two kinds; vault_refusal dereferences it for
  // an owner's endpoint.
  std::optional<codec::Ulid> server;
  std::string provider;
  std::string label;
};

// Allowed, or the reason it is not.
std::optional<std::string_view> vault_refusal(AppState& state, const ListedEndpoint& endpoint, const codec::Ulid& vault) {
  // A missing copy is tested first, so a vault that is not on this device reports "offline"
  // whatever its access entry says.
  if (!state.vault(vault)) return "offline";
  const auto access = vault_access(*state.access, vault);
  if (!access) {
    // A vault without an access entry is this device's alone.
    if (endpoint.kind == EndpointKind::device) return std::nullopt;
    return endpoint.kind == EndpointKind::server ? "policy" : "not_offered";
  }
  // An owner passes the device and my-server checks even with allow_device or allow_my_server off;
  // others need the setting.
  const bool owner = access->via == VaultVia::owner;
  switch (endpoint.kind) {
    case EndpointKind::device: return owner || access->allow_device ? std::nullopt : std::optional<std::string_view>("policy");
    case EndpointKind::server:
      return owner || access->allow_my_server ? std::nullopt : std::optional<std::string_view>("policy");
    case EndpointKind::owner: break;
  }
  // An owner's model may read just the vaults whose home server is the one it is offered on;
  // owning the vault makes no difference here.
  return access->home_server_id == *endpoint.server ? std::nullopt : std::optional<std::string_view>("not_offered");
}

std::optional<std::string> text_of(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

ChatResult<std::vector<ModelEndpoint>> model_endpoints(SharedState state, chat_args::EndpointsArgs args) {
  std::vector<codec::Ulid> scope;
  if (args.space) {
    auto vaults = co_await spaces::space_vaults(state, *args.space);
    if (!vaults) co_return fail(std::move(vaults.error()));
    scope = std::move(*vaults);
  } else {
    for (const auto& record : vault_records(state->registry)) scope.push_back(record.id);
  }

  std::vector<ListedEndpoint> endpoints;
  for (const auto& provider : state->prefs().providers) {
    if (provider.kind != "chat" || !is_provider_id(provider.id)) continue;
    endpoints.push_back({EndpointKind::device, std::nullopt, provider.id, "This device (" + provider.default_model + ")"});
  }
  for (const auto& server : state->prefs().servers) {
    auto asking = in_time(server_request_limit, signin::server_providers(state, server.url));
    auto answer = co_await std::move(asking);
    // A timeout, an error or a reply that is no array skips this server whole, and its endpoint
    // table entry is not touched.
    if (!answer || !answer->is_array()) continue;
    const std::string user = server.username + "@" + server.server_id.to_string();
    std::map<std::string, std::string> models;
    for (const auto& element : *answer) {
      if (!element.is_object()) continue;
      auto id = text_of(element, "id");
      auto model = text_of(element, "defaultModel");
      // A provider without a "kind" passes, since only "embedding" is turned away; one without a
      // text id or defaultModel is dropped.
      if (!id || !model || text_of(element, "kind") == "embedding" || !is_provider_id(*id)) continue;
      models[*id] = *model;
      const std::string owner = text_of(element, "owner").value_or("");
      if (owner == user) {
        const bool claude_code = text_of(element, "adapter") == "claude-code";
        endpoints.push_back({EndpointKind::server, server.server_id, *id,
                             std::string(claude_code ? "My server \u00b7 Claude Code (" : "My server (") + server.name + ")"});
      } else {
        // The text before '@' names the owner: "bob@01HZ..." on a server named Home gives "bob's
        // model (Home)".
        endpoints.push_back({EndpointKind::owner, server.server_id, *id,
                             owner.substr(0, owner.find('@')) + "'s model (" + server.name + ")"});
      }
    }
    auto token = co_await keychain_get(*state->blocking, state->keychain, token_entry(server.url));
    if (token && *token) {
      agent::ServerEndpointEntry entry;
      entry.api_base = api_base(*state->tunnels.routes, server.url);
      entry.token = std::move(**token);
      entry.models = std::move(models);
      co_await state->endpoints->set_server_endpoint(server.server_id, std::move(entry));
    }
  }

  std::vector<ModelEndpoint> out;
  out.reserve(endpoints.size());
  // An endpoint that may read no vault in scope is still listed, with a reason for each vault.
  for (const auto& endpoint : endpoints) {
    ModelEndpoint& listed = out.emplace_back();
    for (const auto& vault : scope) {
      if (auto reason = vault_refusal(*state, endpoint, vault)) {
        listed.excluded.push_back({vault.to_string(), std::string(*reason)});
      } else {
        listed.vaults.push_back(vault.to_string());
      }
    }
    listed.id = endpoint_id_text(EndpointId{endpoint.kind, endpoint.provider, endpoint.server});
    listed.kind = endpoint.kind == EndpointKind::device ? "device" : endpoint.kind == EndpointKind::server ? "server" : "owner";
    listed.label = endpoint.label;
  }
  co_return out;
}

}  // namespace nimbrel::app::chat
