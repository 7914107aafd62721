/*
 * Converts the preferences between their struct and JSON text. Reading is left to the JSON library
 * layer; writing first builds an ordered document in to_json_value and then prints it. That
 * document keeps the order of insertion, so the order of the statements there is the order of the
 * keys in the text. Unknown keys are carried in `extra` and written last.
 */
#include "app/prefs.h"

#include "platform/json/writer.h"

namespace nimbrel::app {

bool is_prefs_key(std::string_view key) {
  for (const auto known : prefs_keys) {
    if (known == key) return true;
  }
  return false;
}

Result<Prefs, json::Error> Prefs::deserialize(std::string_view text) {
  return json::from_text<Prefs>(text);
}

// Either step can fail, building the document or printing it, and the caller gets the error of the
// one that did.
Result<std::string, json::Error> Prefs::serialize() const {
  auto document = to_json_value(*this);
  if (!document) return fail(document.error());
  return json::write_pretty(*document);
}

Result<nlohmann::ordered_json, json::Error> to_json_value(const Prefs& prefs) {
  using ordered = nlohmann::ordered_json;
  ordered out = ordered::object();
  out["onboarded"] = prefs.onboarded;
  out["theme"] = prefs.theme;
  out["fontSize"] = prefs.font_size;
  out["layout"] = prefs.layout;
  out["language"] = prefs.language;
  // A missing device name is written as null, while the optional sections further down leave out
  // their key.
  out["deviceName"] = prefs.device_name ? ordered(*prefs.device_name) : ordered(nullptr);
  ordered servers = ordered::array();
  for (const auto& server : prefs.servers) servers.push_back(to_json_value(server));
  out["servers"] = std::move(servers);
  ordered providers = ordered::array();
  for (const auto& provider : prefs.providers) providers.push_back(to_json_value(provider));
  out["providers"] = std::move(providers);
  out["vaultPrefs"] = to_json_value(prefs.vault_prefs);
  out["freeBusy"] = prefs.free_busy;
  // From here on, empty maps and lists leave no key behind, unlike "servers" and "providers",
  // which are written as [] when empty.
  if (!prefs.app_tunnels.empty()) {
    ordered tunnels = ordered::object();
    for (const auto& [url, tunnel] : prefs.app_tunnels) tunnels[url] = to_json_value(tunnel);
    out["appTunnels"] = std::move(tunnels);
  }
  if (!prefs.profiles.empty()) {
    ordered profiles = ordered::array();
    for (const auto& profile : prefs.profiles) profiles.push_back(to_json_value(profile));
    out["profiles"] = std::move(profiles);
  }
  if (!prefs.account_lists.empty()) {
    ordered lists = ordered::object();
    for (const auto& [name, state] : prefs.account_lists) lists[name] = to_json_value(state);
    out["accountLists"] = std::move(lists);
  }
  if (prefs.sync_pause) out["syncPause"] = to_json_value(*prefs.sync_pause);
  // Written just when true, so a missing key stands for false.
  if (prefs.close_notice_shown) out["closeNoticeShown"] = true;
  if (prefs.autostart_defaulted) out["autostartDefaulted"] = true;
  out["updates"] = to_json_value(prefs.updates);
  if (!prefs.update_state.empty()) {
    // The one section whose conversion can fail; its error ends the whole conversion and no
    // partial document is returned.
    auto state = to_json_value(prefs.update_state);
    if (!state) return fail(state.error());
    out["updateState"] = std::move(*state);
  }
  // A known key in `extra` would stand twice in the file; the member wins.
  for (const auto& [key, value] : prefs.extra) {
    // The check is against the known names, not against what `out` holds, so a known key in
    // `extra` is dropped even if its member was left out above.
    if (!is_prefs_key(key)) out[key] = ordered(value);
  }
  return out;
}

}  // namespace nimbrel::app
