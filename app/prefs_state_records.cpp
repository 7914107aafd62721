#include "app/prefs_state_records.h"

namespace nimbrel::app {

Result<codec::UtcTime, std::string> Rfc3339FromText::operator()(std::string_view text) const {
  auto time = codec::parse_rfc3339(text);
  if (!time) return fail(std::string(codec::describe(time.error())));
  return *time;
}

nlohmann::ordered_json to_json_value(const TunnelRecord& tunnel) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["address"] = tunnel.address;
  out["serverPublicKey"] = tunnel.server_public_key;
  out["endpoint"] = tunnel.endpoint;
  if (tunnel.rendezvous) out["rendezvous"] = *tunnel.rendezvous;
  if (tunnel.api_url) out["apiUrl"] = *tunnel.api_url;
  if (tunnel.api_port) out["apiPort"] = *tunnel.api_port;
  out["apiHttps"] = tunnel.api_https;
  return out;
}

nlohmann::ordered_json to_json_value(const ProfileRecord& profile) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = profile.id;
  if (profile.n) out["n"] = *profile.n;
  out["name"] = profile.name;
  out["tag"] = profile.tag;
  out["phrase"] = json::enum_name(profile.phrase);
  return out;
}

nlohmann::ordered_json to_json_value(const AccountListState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = state.version;
  out["hash"] = state.hash;
  out["cached"] = nlohmann::ordered_json(state.cached);
  if (!state.forgotten.empty()) out["forgotten"] = state.forgotten;
  return out;
}

nlohmann::ordered_json to_json_value(const SyncPause& pause) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (pause.until) out["until"] = codec::format_rfc3339(*pause.until);
  return out;
}

}  // namespace nimbrel::app
