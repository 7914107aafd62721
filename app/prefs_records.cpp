/*
 * Converts the records kept inside the preferences to JSON objects, one overload of to_json_value
 * for each type. Keys come out in the order in which they are set. Ids are written as text, and
 * the map overload calls the one for a single vault's entry.
 */
#include "app/prefs_records.h"

namespace nimbrel::app {

nlohmann::ordered_json to_json_value(const ServerRecord& server) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["url"] = server.url;
  out["serverId"] = server.server_id.to_string();
  out["name"] = server.name;
  out["username"] = server.username;
  // The key is there in either case, with null for a server without a device id; tag and profile
  // are left out when unset.
  out["deviceId"] = server.device_id ? nlohmann::ordered_json(server.device_id->to_string())
                                     : nlohmann::ordered_json(nullptr);
  if (server.tag) out["tag"] = *server.tag;
  if (server.profile) out["profile"] = *server.profile;
  return out;
}

nlohmann::ordered_json to_json_value(const DeviceProvider& provider) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = provider.id;
  out["kind"] = provider.kind;
  out["adapter"] = provider.adapter;
  if (provider.base_url) out["baseUrl"] = *provider.base_url;
  out["defaultModel"] = provider.default_model;
  out["hasKey"] = provider.has_key;
  // Headers that are set but empty are written as {}, so that stays distinct from headers that are
  // not set. Empty options, by contrast, leave no key.
  if (provider.headers) {
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    for (const auto& [name, value] : *provider.headers) headers[name] = value;
    out["headers"] = std::move(headers);
  }
  if (!provider.options.empty()) {
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    for (const auto& [name, value] : provider.options) options[name] = nlohmann::ordered_json(value);
    out["options"] = std::move(options);
  }
  return out;
}

nlohmann::ordered_json to_json_value(const VaultPrefs& prefs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["allowMyServer"] = prefs.allow_my_server;
  out["allowDevice"] = prefs.allow_device;
  return out;
}

nlohmann::ordered_json to_json_value(const VaultPrefsMap& prefs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // JSON keys must be strings, so the vault id is turned into its text. An empty map gives {}.
  for (const auto& [vault, entry] : prefs) out[vault.to_string()] = to_json_value(entry);
  return out;
}

}  // namespace nimbrel::app
