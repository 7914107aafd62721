#pragma once
// The account-list document: for one recovery phrase, its profiles with their servers and
// vaults, and the people whose identity keys the user has verified. Two text forms of one
// document: the stored form (compact, declared key order), encrypted and stored elsewhere,
// and the value form (keys in byte order), kept as `cached` in the settings.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/json/error.h"
#include "platform/json/record.h"

namespace nimbrel::app {

inline constexpr std::uint32_t account_list_schema = 1;
inline constexpr std::string_view list_vault_mode_copy = "copy";       // in the app's own folder
inline constexpr std::string_view list_vault_mode_in_place = "inPlace";  // in a folder the user chose

struct ListServer {
  std::string url;        // as the settings hold it
  std::string server_id;  // ULID text
  std::string username;

  friend bool operator==(const ListServer&, const ListServer&) = default;
};
constexpr auto json_record(json::tag_t<ListServer>) {
  return json::record("ListServer", json::required("url", &ListServer::url),
                      json::required("serverId", &ListServer::server_id),
                      json::required("username", &ListServer::username));
}

struct ListVault {
  std::string server_id;
  std::string vault_id;
  std::string mode;  // list_vault_mode_copy or list_vault_mode_in_place; not checked on reading

  friend bool operator==(const ListVault&, const ListVault&) = default;
};
constexpr auto json_record(json::tag_t<ListVault>) {
  return json::record("ListVault", json::required("serverId", &ListVault::server_id),
                      json::required("vaultId", &ListVault::vault_id),
                      json::required("mode", &ListVault::mode));
}

// One verification decision about a person's identity key.
struct Mark {
  std::string user;          // username@serverid
  std::string identity_pub;  // base64url, 43 characters
  bool verified = false;
  std::string at;  // RFC 3339 UTC with milliseconds; the later one wins on merging

  friend bool operator==(const Mark&, const Mark&) = default;
};
constexpr auto json_record(json::tag_t<Mark>) {
  return json::record("Mark", json::required("user", &Mark::user),
                      json::required("identityPub", &Mark::identity_pub),
                      json::required("verified", &Mark::verified),
                      json::required("at", &Mark::at));
}

struct ListProfile {
  std::optional<std::uint32_t> n;  // none for a profile with a phrase of its own
  std::string name;
  std::vector<ListServer> servers;
  std::vector<ListVault> vaults;

  friend bool operator==(const ListProfile&, const ListProfile&) = default;
};
constexpr auto json_record(json::tag_t<ListProfile>) {
  return json::record("ListProfile", json::optional("n", &ListProfile::n),
                      json::required("name", &ListProfile::name),
                      json::defaulted("servers", &ListProfile::servers),
                      json::defaulted("vaults", &ListProfile::vaults));
}

struct AccountList {
  std::uint32_t schema = account_list_schema;
  std::uint64_t version = 0;
  std::vector<ListProfile> profiles;
  std::vector<Mark> verified;  // left out of both forms when empty

  // The value form: a JSON value, keys in byte order.
  nlohmann::json serialize() const;
  // The stored form: compact text, keys in declared order.
  std::string stored_form() const;

  // Readers of the cached value and of the decrypted stored text.
  static Result<AccountList, json::Error> from_value(const nlohmann::json& value);
  static Result<AccountList, json::Error> from_text(std::string_view text);

  friend bool operator==(const AccountList&, const AccountList&) = default;
};
constexpr auto json_record(json::tag_t<AccountList>) {
  return json::record("AccountList", json::required("schema", &AccountList::schema),
                      json::required("version", &AccountList::version),
                      json::required("profiles", &AccountList::profiles),
                      json::defaulted("verified", &AccountList::verified).omit_if_default());
}

// What the account-list code puts in a list it builds.

// Profiles without a number first, then by ascending number; equal ones keep their order.
void sort_list_profiles(std::vector<ListProfile>& profiles);

// A new version: the larger of the current time in milliseconds and the previous version
// plus one, so that versions grow even when the clock goes back.
std::uint64_t next_list_version(std::uint64_t previous, std::uint64_t now_ms);

// A vault copy of this device, as the registry holds it.
struct HeldVault {
  codec::Ulid id;
  std::string server;  // the server's URL
  std::optional<std::filesystem::path> local_path;
};

// "copy" when `local_path` is the application's own folder for the vault or lies inside it
// (whole path components compared), "inPlace" otherwise.
std::string_view list_vault_mode(const std::filesystem::path& data_dir, const codec::Ulid& vault,
                                 const std::filesystem::path& local_path);

// One entry per vault with a local folder whose server URL equals, exactly, the url of one of
// the profile's servers; in the order of `vaults`.
std::vector<ListVault> list_vaults(std::span<const ListServer> servers,
                                   std::span<const HeldVault> vaults,
                                   const std::filesystem::path& data_dir);

}  // namespace nimbrel::app
