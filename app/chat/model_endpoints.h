#pragma once
// The model endpoints a conversation can use: this device's chat providers and every
// server's (the user's own and those a vault's owner offers), each with the vaults in scope it
// may read and why it may not read the others. Listing a server's providers also refreshes its
// entry in the endpoint table.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/chat/chat_args.h"
#include "app/chat/conversations.h"
#include "app/state/app_state.h"
#include "platform/json/record.h"

namespace nimbrel::app::chat {

inline constexpr std::array<std::string_view, 3> endpoint_kind_names{"device", "server", "owner"};
inline constexpr std::array<std::string_view, 3> exclusion_reason_names{"offline", "policy", "not_offered"};

// A vault of the listed scope that an endpoint may not read, and why.
struct EndpointExclusion {
  std::string vault;
  std::string reason;
  friend bool operator==(const EndpointExclusion&, const EndpointExclusion&) = default;
};
constexpr auto json_record(json::tag_t<EndpointExclusion>) {
  using E = EndpointExclusion;
  return json::record("EndpointExclusion", json::required("vault", &E::vault).describe("The vault's id"),
                      json::required("reason", &E::reason)
                          .one_of(exclusion_reason_names)
                          .describe("\"offline\": no copy on this device; \"policy\": the vault's settings keep this "
                                    "model out; \"not_offered\": the model's owner does not offer it to this vault"));
}

// One model endpoint of endpoints_list.
struct ModelEndpoint {
  std::string id;
  std::string kind;
  std::string label;
  std::vector<std::string> vaults;
  std::vector<EndpointExclusion> excluded;
  friend bool operator==(const ModelEndpoint&, const ModelEndpoint&) = default;
};
constexpr auto json_record(json::tag_t<ModelEndpoint>) {
  using M = ModelEndpoint;
  return json::record(
      "ModelEndpoint",
      json::required("id", &M::id).describe("\"device:{provider}\", \"server:{serverId}:{provider}\" or \"owner:{serverId}:{provider}\""),
      json::required("kind", &M::kind)
          .one_of(endpoint_kind_names)
          .describe("A model of this device, of the user on a server, or offered by a vault's owner on a server"),
      json::required("label", &M::label).describe("The endpoint's name as the window shows it"),
      json::required("vaults", &M::vaults).describe("The ids of the vaults in scope that the model may read"),
      json::required("excluded", &M::excluded).describe("The vaults in scope that it may not read"));
}

// A space's vaults, or every vault copy on this device; a server that does not answer its
// provider list in time is left out.
ChatResult<std::vector<ModelEndpoint>> model_endpoints(SharedState state, chat_args::EndpointsArgs args);

}  // namespace nimbrel::app::chat
