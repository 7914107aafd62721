#pragma once
// What a device link hands over inside its seal: the main seed, every profile with, for
// profiles with a phrase of their own, that profile's seed, and the approving device's
// servers. The new device logs in only to the servers named in here, never to the list the
// server relays beside the seal.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/settings/prefs_state_records.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/json/record.h"

namespace nimbrel::app::identity {

struct LinkProfile {
  std::string id;  // a ULID: it names the profile's keychain entry
  std::optional<std::uint32_t> n;
  std::string name;
  std::string tag;
  PhraseKind phrase = PhraseKind::main;
  std::optional<std::string> seed;  // the "profile-seed:{id}" text, for "own" profiles

  friend bool operator==(const LinkProfile&, const LinkProfile&) = default;
};
constexpr auto json_record(json::tag_t<LinkProfile>) {
  return json::record("LinkProfile", json::required("id", &LinkProfile::id), json::optional("n", &LinkProfile::n),
                      json::required("name", &LinkProfile::name), json::required("tag", &LinkProfile::tag),
                      json::required("phrase", &LinkProfile::phrase), json::optional("seed", &LinkProfile::seed));
}

// One server of the approving device.
struct LinkServer {
  std::string url;
  std::string username;
  std::optional<std::string> profile;

  friend bool operator==(const LinkServer&, const LinkServer&) = default;
};
constexpr auto json_record(json::tag_t<LinkServer>) {
  return json::record("LinkServer", json::required("url", &LinkServer::url),
                      json::defaulted("username", &LinkServer::username),
                      json::optional("profile", &LinkServer::profile));
}

inline constexpr std::uint32_t link_seeds_version = 2;

struct LinkSeeds {
  std::uint32_t v = link_seeds_version;  // read, not compared
  std::optional<std::string> main;       // the "main-seed" text
  std::vector<LinkProfile> profiles;
  std::optional<std::vector<LinkServer>> servers;  // none from devices that sent it outside only

  friend bool operator==(const LinkSeeds&, const LinkSeeds&) = default;
};
constexpr auto json_record(json::tag_t<LinkSeeds>) {
  return json::record("LinkSeeds", json::required("v", &LinkSeeds::v), json::optional("main", &LinkSeeds::main),
                      json::required("profiles", &LinkSeeds::profiles),
                      json::optional("servers", &LinkSeeds::servers));
}

// A bare 32-byte main seed, as older devices hand it over.
using BareMainSeed = crypto::SecretArray<32>;
using LinkIdentity = std::variant<BareMainSeed, LinkSeeds>;

// The compact JSON text, keys in declared order. Failure: internal "json: {e}".
Result<std::string, ShellError> write_link_seeds(const LinkSeeds& seeds);

// Exactly 32 bytes are a bare main seed; anything else must read as LinkSeeds (by key or as
// the array [v, main, profiles], nothing but white space after it) whose profile ids are
// ULIDs. Failure: bad_request "the device link carried something unreadable".
Result<LinkIdentity, ShellError> read_link_identity(crypto::ByteView plaintext);

}  // namespace nimbrel::app::identity
