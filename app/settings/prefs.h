#pragma once
// The settings record of this device, kept in prefs.json: read once at start, changed in
// memory and written back whole after each change. Top-level keys it does not know are kept
// in `extra` and written back after the known ones.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings/prefs_records.h"
#include "app/settings/prefs_state_records.h"
#include "app/settings/update_state.h"
#include "platform/base/result.h"
#include "platform/json/error.h"
#include "platform/json/record.h"

namespace nimbrel::app {

// Whether `key` is one of the record's own keys.
bool is_prefs_key(std::string_view key);

struct Prefs {
  bool onboarded = false;
  std::string theme = "dark";
  std::uint32_t font_size = 16;
  std::string layout = "three-pane";
  std::string language = "en";
  std::optional<std::string> device_name;  // none: HOSTNAME stands in
  std::vector<ServerRecord> servers;
  std::vector<DeviceProvider> providers;
  VaultPrefsMap vault_prefs;
  bool free_busy = true;
  std::map<std::string, TunnelRecord> app_tunnels;  // by server URL, byte order
  std::vector<ProfileRecord> profiles;
  std::map<std::string, AccountListState> account_lists;  // "main", "own:{profile id}"
  std::optional<SyncPause> sync_pause;
  bool close_notice_shown = false;
  bool autostart_defaulted = false;
  UpdatePrefs updates;
  UpdateState update_state;
  // Unknown top-level keys with their values. Never holds a key of the record (is_prefs_key):
  // code that adds entries routes a known key to its member instead.
  std::map<std::string, nlohmann::json> extra;

  // The whole text of prefs.json. The error carries the reader's message and position.
  static Result<Prefs, json::Error> deserialize(std::string_view text);
  // The whole text of prefs.json, pretty, without a final line ending. Fails only on a path
  // that is not UTF-8.
  Result<std::string, json::Error> serialize() const;

  friend bool operator==(const Prefs&, const Prefs&) = default;
};
constexpr auto json_record(json::tag_t<Prefs>) {
  return json::record("Prefs", json::defaulted("onboarded", &Prefs::onboarded),
                      json::defaulted("theme", &Prefs::theme),
                      json::defaulted("fontSize", &Prefs::font_size),
                      json::defaulted("layout", &Prefs::layout),
                      json::defaulted("language", &Prefs::language),
                      json::optional("deviceName", &Prefs::device_name).null_if_absent(),
                      json::defaulted("servers", &Prefs::servers),
                      json::defaulted("providers", &Prefs::providers),
                      json::defaulted("vaultPrefs", &Prefs::vault_prefs, as_vault_prefs_map),
                      json::defaulted("freeBusy", &Prefs::free_busy),
                      json::defaulted("appTunnels", &Prefs::app_tunnels).omit_if_default(),
                      json::defaulted("profiles", &Prefs::profiles).omit_if_default(),
                      json::defaulted("accountLists", &Prefs::account_lists).omit_if_default(),
                      json::optional("syncPause", &Prefs::sync_pause),
                      json::defaulted("closeNoticeShown", &Prefs::close_notice_shown).omit_if_default(),
                      json::defaulted("autostartDefaulted", &Prefs::autostart_defaulted).omit_if_default(),
                      json::defaulted("updates", &Prefs::updates),
                      json::defaulted("updateState", &Prefs::update_state).omit_if_default())
      .keep_unknown(&Prefs::extra)
      .object_only();
}

}  // namespace nimbrel::app
