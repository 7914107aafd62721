/*
 * Declares argument, settings and server records as plain structs, each with a constexpr
 * json_record overload that maps JSON keys to members. The small records stand alone, while Prefs
 * gathers ServerRecord, ProfileRecord, TunnelRecord, SyncPause and UpdatePrefs into one nested
 * tree. Enums take their names from json::vocabulary, and server ids pass through parse_id on
 * reading. The choice between required, optional and defaulted decides whether a missing key is an
 * error, an empty optional or the member's initial value.
 */
#pragma once
// Sample records declared with the kit, shaped like the records that later code declares.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"
#include "platform/json/vocabulary.h"

namespace samples {

namespace json = nimbrel::json;

struct PathArgs {
  std::string vault;
  std::string path;
  friend bool operator==(const PathArgs&, const PathArgs&) = default;
};
// The tag picks this overload by type alone. Both keys are required, so a text without either of
// them is an error and not a record with an empty string.
constexpr auto json_record(json::tag_t<PathArgs>) {
  return json::record("PathArgs", json::required("vault", &PathArgs::vault),
                      json::required("path", &PathArgs::path));
}

struct RenameArgs {
  std::string vault, from, to;
  std::optional<std::uint64_t> parent_rev;
};
constexpr auto json_record(json::tag_t<RenameArgs>) {
  // The JSON key is this string and nothing else: parentRev in the text, parent_rev in C++.
  // Renaming the member leaves the format alone, while changing the string breaks texts already
  // written.
  return json::record("RenameArgs", json::required("vault", &RenameArgs::vault),
                      json::required("from", &RenameArgs::from),
                      json::required("to", &RenameArgs::to),
                      json::optional("parentRev", &RenameArgs::parent_rev));
}

struct WriteArgs {
  std::string vault, path;
  // The record accepts either of these, both or neither, so choosing between them is up to the
  // code that uses it. The base64 text is kept as a plain string and is not decoded on reading.
  std::optional<std::string> text, bytes_base64;
  std::optional<std::uint64_t> parent_rev;
};
constexpr auto json_record(json::tag_t<WriteArgs>) {
  return json::record("WriteArgs", json::required("vault", &WriteArgs::vault),
                      json::required("path", &WriteArgs::path),
                      json::optional("text", &WriteArgs::text),
                      json::optional("bytesBase64", &WriteArgs::bytes_base64),
                      json::optional("parentRev", &WriteArgs::parent_rev));
}

struct TreeArgs {
  std::string vault;
  std::optional<std::string> prefix;
  // An optional keeps "not given" apart from an explicit 0.
  std::optional<std::size_t> depth;
};
constexpr auto json_record(json::tag_t<TreeArgs>) {
  return json::record("TreeArgs", json::required("vault", &TreeArgs::vault),
                      json::optional("prefix", &TreeArgs::prefix),
                      json::optional("depth", &TreeArgs::depth, json::as_usize));
}

struct ChangesArgs {
  std::string vault;
  // The initialiser serves records built in C++. The key is required, so a text without sinceRev
  // fails and does not fall back to 0.
  std::uint64_t since_rev = 0;
  std::optional<std::size_t> limit;
};
constexpr auto json_record(json::tag_t<ChangesArgs>) {
  return json::record("ChangesArgs", json::required("vault", &ChangesArgs::vault),
                      json::required("sinceRev", &ChangesArgs::since_rev),
                      json::optional("limit", &ChangesArgs::limit, json::as_usize));
}

struct SearchArgs {
  std::string q;
  // An absent list and an empty one stay distinct: without the key there is no vector, while
  // `"vaults": []` gives a vector of size 0.
  std::optional<std::vector<std::string>> vaults;
  std::optional<std::string> space, kind;
  std::optional<std::size_t> limit;
};
constexpr auto json_record(json::tag_t<SearchArgs>) {
  return json::record("SearchArgs", json::required("q", &SearchArgs::q),
                      json::optional("vaults", &SearchArgs::vaults),
                      json::optional("space", &SearchArgs::space),
                      json::optional("kind", &SearchArgs::kind),
                      json::optional("limit", &SearchArgs::limit, json::as_usize));
}

struct SpacesArgs {
  // The outer value must be a list, but its elements may be of any JSON kind.
  std::vector<nlohmann::json> spaces;
};
constexpr auto json_record(json::tag_t<SpacesArgs>) {
  return json::record("SpacesArgs", json::required("spaces", &SpacesArgs::spaces));
}

struct PinsArgs {
  // Held as one generic value, so unlike spaces above it need not be a list.
  nlohmann::json pins;
};
constexpr auto json_record(json::tag_t<PinsArgs>) {
  return json::record("PinsArgs", json::required("pins", &PinsArgs::pins));
}

struct CheckArgs {
  std::string path;
};
constexpr auto json_record(json::tag_t<CheckArgs>) {
  return json::record("CheckArgs", json::required("path", &CheckArgs::path));
}

struct PostArgs {
  std::string vault, conversation, text;
  // text and refs may be missing although clientId, declared after them, may not. A post without
  // them reads as an empty string and an empty list.
  std::vector<nlohmann::json> refs;
  std::string client_id;
};
constexpr auto json_record(json::tag_t<PostArgs>) {
  return json::record("PostArgs", json::required("vault", &PostArgs::vault),
                      json::required("conversation", &PostArgs::conversation),
                      json::defaulted("text", &PostArgs::text),
                      json::defaulted("refs", &PostArgs::refs),
                      json::required("clientId", &PostArgs::client_id));
}

struct Empty {};
// With no fields there is no member pointer to deduce the record type from, so it is given
// explicitly.
constexpr auto json_record(json::tag_t<Empty>) { return json::record<Empty>("Empty"); }

// Enumerators match the vocabulary names by position. Reordering them here without the table would
// silently change what a text means.
enum class Channel : std::uint8_t { stable, testing };
constexpr auto json_enum(json::tag_t<Channel>) {
  return json::enumeration<Channel>(json::vocabulary::channel_names);
}
// The enumerator's own spelling never reaches the text; the name comes from the table entry at the
// same position.
enum class UpdateMode : std::uint8_t { off, ask, automatic };
constexpr auto json_enum(json::tag_t<UpdateMode>) {
  return json::enumeration<UpdateMode>(json::vocabulary::update_mode_names);
}
enum class PhraseKind : std::uint8_t { main, own };
constexpr auto json_enum(json::tag_t<PhraseKind>) {
  return json::enumeration<PhraseKind>(json::vocabulary::phrase_kind_names);
}
enum class ChangeOp : std::uint8_t { put, remove, rename };
constexpr auto json_enum(json::tag_t<ChangeOp>) {
  return json::enumeration<ChangeOp>(json::vocabulary::change_op_names);
}

// Missing keys keep these initial values: `{"channel": "testing"}` reads as mode ask with channel
// testing.
struct UpdatePrefs {
  UpdateMode mode = UpdateMode::ask;
  Channel channel = Channel::stable;
};
constexpr auto json_record(json::tag_t<UpdatePrefs>) {
  return json::record("UpdatePrefs", json::defaulted("mode", &UpdatePrefs::mode),
                      json::defaulted("channel", &UpdatePrefs::channel));
}

// Same keys as UpdatePrefs, but optional, so a caller can tell "not mentioned" from a chosen
// value. `{"mode": "off"}` leaves channel empty; with defaulted fields it would read as stable and
// could overwrite an earlier choice.
struct SetArgs {
  std::optional<UpdateMode> mode;
  std::optional<Channel> channel;
};
constexpr auto json_record(json::tag_t<SetArgs>) {
  return json::record("SetArgs", json::optional("mode", &SetArgs::mode),
                      json::optional("channel", &SetArgs::channel));
}

struct ProfileRecord {
  std::string id;
  std::optional<std::uint32_t> n;
  std::string name, tag;
  // The initial value applies only to records made in C++; when reading, phrase is required like
  // id, name and tag.
  PhraseKind phrase = PhraseKind::main;
};
constexpr auto json_record(json::tag_t<ProfileRecord>) {
  return json::record("ProfileRecord", json::required("id", &ProfileRecord::id),
                      json::optional("n", &ProfileRecord::n),
                      json::required("name", &ProfileRecord::name),
                      json::required("tag", &ProfileRecord::tag),
                      json::required("phrase", &ProfileRecord::phrase));
}

struct TunnelRecord {
  std::string address, server_public_key, endpoint;
  std::optional<std::string> rendezvous, api_url;
  // The 16-bit type bounds the port at 65535. It is separate from api_url, and the record sets no
  // rule between the two.
  std::optional<std::uint16_t> api_port;
  bool api_https = false;
};
// Only apiHttps has a fallback value, false. The three optional fields stay empty when absent,
// which differs from being present as an empty string.
constexpr auto json_record(json::tag_t<TunnelRecord>) {
  return json::record("TunnelRecord", json::required("address", &TunnelRecord::address),
                      json::required("serverPublicKey", &TunnelRecord::server_public_key),
                      json::required("endpoint", &TunnelRecord::endpoint),
                      json::optional("rendezvous", &TunnelRecord::rendezvous),
                      json::optional("apiUrl", &TunnelRecord::api_url),
                      json::optional("apiPort", &TunnelRecord::api_port),
                      json::defaulted("apiHttps", &TunnelRecord::api_https));
}

// A 26-character id, checked the way a ULID reader would be.
inline nimbrel::Result<std::string, std::string> parse_id(std::string text) {
  // Length comes first, so a short text that also contains an O is reported as invalid length. The
  // size is in bytes.
  if (text.size() != 26) return nimbrel::fail(std::string("invalid length"));
  for (char c : text) {
    if (c == 'O' || c == 'o') return nimbrel::fail(std::string("invalid character"));
  }
  // The text is returned as it came, with its letter case unchanged.
  return text;
}

struct ServerRecord {
  std::string url, server_id, name, username;
  std::optional<std::string> device_id, tag, profile;
};
constexpr auto json_record(json::tag_t<ServerRecord>) {
  // One decoder serves both ids. An absent deviceId is accepted, but one that is present must pass
  // the same check as serverId or the whole record fails.
  constexpr auto id = json::string_then(parse_id);
  return json::record("ServerRecord", json::required("url", &ServerRecord::url),
                      json::required("serverId", &ServerRecord::server_id, id),
                      json::required("name", &ServerRecord::name),
                      json::required("username", &ServerRecord::username),
                      json::optional("deviceId", &ServerRecord::device_id, id),
                      json::optional("tag", &ServerRecord::tag),
                      json::optional("profile", &ServerRecord::profile));
}

struct SyncPause {
  // Together with the optional sync_pause in Prefs this gives three states: no pause, a pause
  // without an end, and a pause with one. `"syncPause": {}` is the middle one.
  std::optional<std::string> until;
};
constexpr auto json_record(json::tag_t<SyncPause>) {
  return json::record("SyncPause", json::optional("until", &SyncPause::until));
}

// A record that nests itself names its decoder: its own declaration is still being read.
struct Folder {
  std::string name;
  // std::vector may be declared with the still incomplete Folder, so the tree is held by value and
  // each folder owns its children.
  std::vector<Folder> children;
};
constexpr auto json_record(json::tag_t<Folder>) {
  return json::record("Folder", json::required("name", &Folder::name),
                      json::defaulted("children", &Folder::children,
                                      json::list_of(json::as_record<Folder>)));
}

// A settings-like top level: object form only, every key defaulted, unknown keys kept.
struct Prefs {
  bool onboarded = false;
  std::string theme = "dark";
  std::uint32_t font_size = 16;
  std::optional<std::string> device_name;
  std::vector<ServerRecord> servers;
  std::vector<ProfileRecord> profiles;
  std::map<std::string, TunnelRecord> app_tunnels;
  // Values here are plain strings, and the declaration below names both the key and the value
  // decoder, so a number as a value is an error.
  std::map<std::string, std::string> vault_prefs;
  std::optional<SyncPause> sync_pause;
  UpdatePrefs updates;
  // Keeps unrecognised keys with their values, so that reading and writing again does not lose
  // them.
  std::map<std::string, nlohmann::json> extra;
};
// No key is required, so `{}` reads as a default Prefs. The array form is refused: it has no keys,
// and keep_unknown would have nothing to file its extra values under.
constexpr auto json_record(json::tag_t<Prefs>) {
  return json::record("Prefs", json::defaulted("onboarded", &Prefs::onboarded),
                      json::defaulted("theme", &Prefs::theme),
                      json::defaulted("fontSize", &Prefs::font_size),
                      json::optional("deviceName", &Prefs::device_name),
                      json::defaulted("servers", &Prefs::servers),
                      json::defaulted("profiles", &Prefs::profiles),
                      json::defaulted("appTunnels", &Prefs::app_tunnels),
                      json::defaulted("vaultPrefs", &Prefs::vault_prefs,
                                      json::map_of(json::TextKey{}, json::as_string)),
                      json::optional("syncPause", &Prefs::sync_pause),
                      json::defaulted("updates", &Prefs::updates))
      .keep_unknown(&Prefs::extra)
      .object_only();
}

}  // namespace samples
