#pragma once
// Records of prefs.json that other areas keep across runs: the in-app tunnel of a server,
// the profiles on this device, the state of each account list, and the sync pause. `until`
// is written in UTC with "Z" and a fraction of 3, 6 or 9 digits only when there is one.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records/ids.h"
#include "platform/base/result.h"
#include "platform/codec/rfc3339.h"
#include "platform/json/record.h"
#include "platform/json/variant.h"

namespace nimbrel::app {

struct TunnelRecord {
  std::string address;            // this device's address inside the tunnel
  std::string server_public_key;  // as the server gave it
  std::string endpoint;           // may be empty when the server gave none
  std::optional<std::string> rendezvous;
  std::optional<std::string> api_url;
  std::optional<std::uint16_t> api_port;
  bool api_https = false;

  friend bool operator==(const TunnelRecord&, const TunnelRecord&) = default;
};
constexpr auto json_record(json::tag_t<TunnelRecord>) {
  return json::record("TunnelRecord", json::required("address", &TunnelRecord::address),
                      json::required("serverPublicKey", &TunnelRecord::server_public_key),
                      json::required("endpoint", &TunnelRecord::endpoint),
                      json::optional("rendezvous", &TunnelRecord::rendezvous),
                      json::optional("apiUrl", &TunnelRecord::api_url),
                      json::optional("apiPort", &TunnelRecord::api_port),
                      json::defaulted("apiHttps", &TunnelRecord::api_https));
}

// Which recovery phrase a profile's identity comes from.
enum class PhraseKind : std::uint8_t { main, own };
inline constexpr std::array<std::string_view, 2> phrase_kind_names{"main", "own"};
constexpr auto json_enum(json::tag_t<PhraseKind>) {
  return json::enumeration<PhraseKind>(phrase_kind_names);
}

struct ProfileRecord {
  std::string id;
  std::optional<std::uint32_t> n;  // number under the main phrase; none with a phrase of its own
  std::string name;
  std::string tag;
  PhraseKind phrase = PhraseKind::main;

  friend bool operator==(const ProfileRecord&, const ProfileRecord&) = default;
};
constexpr auto json_record(json::tag_t<ProfileRecord>) {
  return json::record("ProfileRecord", json::required("id", &ProfileRecord::id),
                      json::optional("n", &ProfileRecord::n),
                      json::required("name", &ProfileRecord::name),
                      json::required("tag", &ProfileRecord::tag),
                      json::required("phrase", &ProfileRecord::phrase));
}

struct AccountListState {
  std::uint64_t version = 0;
  std::string hash;
  nlohmann::json cached;  // the list's value form as last stored or read; null when none
  std::vector<std::string> forgotten;  // "server:{url}", "vault:{id}"

  friend bool operator==(const AccountListState&, const AccountListState&) = default;
};
constexpr auto json_record(json::tag_t<AccountListState>) {
  return json::record("AccountListState", json::defaulted("version", &AccountListState::version),
                      json::defaulted("hash", &AccountListState::hash),
                      json::defaulted("cached", &AccountListState::cached),
                      json::defaulted("forgotten", &AccountListState::forgotten).omit_if_default());
}

inline constexpr auto as_date_time = json::string_then(rfc3339_from_text, "a date-time string");

struct SyncPause {
  std::optional<codec::UtcTime> until;  // none: paused without an end time

  friend bool operator==(const SyncPause&, const SyncPause&) = default;
};
constexpr auto json_record(json::tag_t<SyncPause>) {
  return json::record("SyncPause", json::optional("until", &SyncPause::until, as_date_time));
}

}  // namespace nimbrel::app
