#pragma once
// Records of prefs.json: a server this device is enrolled on, a model provider configured on
// this device, and the preferences of one vault. Each is read by key or by position (the
// array form), unknown keys dropped; written as objects in declaration order. And the front
// end's view of the file: its appearance fields and the keys kept on its behalf.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/records/ids.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/json/record.h"

namespace nimbrel::app {

struct ServerRecord {
  std::string url;  // exactly as stored; also the key of the server's tunnel and token
  codec::Ulid server_id;
  std::string name;
  std::string username;
  std::optional<codec::Ulid> device_id;
  std::optional<std::string> tag;
  std::optional<std::string> profile;  // a ProfileRecord id; none for the main identity

  friend bool operator==(const ServerRecord&, const ServerRecord&) = default;
};
constexpr auto json_record(json::tag_t<ServerRecord>) {
  return json::record("ServerRecord", json::required("url", &ServerRecord::url),
                      json::required("serverId", &ServerRecord::server_id, as_ulid),
                      json::required("name", &ServerRecord::name),
                      json::required("username", &ServerRecord::username),
                      json::optional("deviceId", &ServerRecord::device_id, as_ulid).null_if_absent(),
                      json::optional("tag", &ServerRecord::tag),
                      json::optional("profile", &ServerRecord::profile));
}

struct DeviceProvider {
  std::string id;
  std::string kind;     // "embedding", anything else is a chat endpoint
  std::string adapter;  // "openai" or "anthropic", checked where the endpoint is built
  std::optional<std::string> base_url;
  std::string default_model;
  bool has_key = false;  // the key itself lives in the keychain entry "provider:{id}"
  std::optional<std::map<std::string, std::string>> headers;  // none and empty differ
  std::map<std::string, nlohmann::json> options;

  friend bool operator==(const DeviceProvider&, const DeviceProvider&) = default;
};
constexpr auto json_record(json::tag_t<DeviceProvider>) {
  return json::record("DeviceProvider", json::required("id", &DeviceProvider::id),
                      json::required("kind", &DeviceProvider::kind),
                      json::required("adapter", &DeviceProvider::adapter),
                      json::optional("baseUrl", &DeviceProvider::base_url),
                      json::required("defaultModel", &DeviceProvider::default_model),
                      json::defaulted("hasKey", &DeviceProvider::has_key),
                      json::optional("headers", &DeviceProvider::headers),
                      json::defaulted("options", &DeviceProvider::options).omit_if_default());
}

struct VaultPrefs {
  bool allow_my_server = false;
  bool allow_device = true;

  friend bool operator==(const VaultPrefs&, const VaultPrefs&) = default;
};
constexpr auto json_record(json::tag_t<VaultPrefs>) {
  return json::record("VaultPrefs", json::defaulted("allowMyServer", &VaultPrefs::allow_my_server),
                      json::defaulted("allowDevice", &VaultPrefs::allow_device));
}

// Keyed by the 128-bit id: lower- and upper-case spellings of one id are one entry. Written
// in ascending id order, ids in upper case.
using VaultPrefsMap = std::map<codec::Ulid, VaultPrefs>;
inline constexpr auto as_vault_prefs_map = json::map_of(ulid_from_text, json::as_record<VaultPrefs>);

// prefs_get's and prefs_put's answer, and what prefs_put's keys describe.
struct Preferences {
  bool onboarded = false;
  std::string theme;
  std::uint32_t font_size = 0;
  std::string layout;
  std::string language;
  std::map<std::string, nlohmann::json> kept;  // keys that name no settings field
};
constexpr auto json_record(json::tag_t<Preferences>) {
  return json::record(
             "Preferences",
             json::defaulted("onboarded", &Preferences::onboarded).describe("Whether the first-run guide was finished"),
             json::defaulted("theme", &Preferences::theme).describe("The colour theme's name (\"dark\" at first)"),
             json::defaulted("fontSize", &Preferences::font_size).describe("The editor's font size in pixels (16 at first)"),
             json::defaulted("layout", &Preferences::layout).describe("The window's layout (\"three-pane\" at first)"),
             json::defaulted("language", &Preferences::language).describe("The language of the interface (\"en\" at first)"))
      .keep_unknown(&Preferences::kept);
}

}  // namespace nimbrel::app
