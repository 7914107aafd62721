#pragma once
// The identity commands: identity_status, identity_create, identity_phrase, identity_restore,
// and qr_login_approve, which signs a browser's QR sign-in with this device's key on that
// server. The device-link commands are in device_link_commands.h; the rows of both are here.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_row.h"
#include "app/commands/identity_args.h"
#include "app/errors/shell_error.h"
#include "app/profiles/account_list_restore.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

struct IdentityStatus {
  std::optional<std::string> device_name;
  bool exists = false;
};
constexpr auto json_record(json::tag_t<IdentityStatus>) {
  return json::record("IdentityStatus",
                      json::optional("deviceName", &IdentityStatus::device_name)
                          .describe("This device's name; absent while there is no identity"),
                      json::required("exists", &IdentityStatus::exists).describe("Whether this device holds an identity"));
}

struct NewIdentity {
  std::string phrase;
  ProfileSummary profile;
};
constexpr auto json_record(json::tag_t<NewIdentity>) {
  return json::record("NewIdentity",
                      json::required("phrase", &NewIdentity::phrase)
                          .describe("The 24-word recovery phrase: keep it, it is the only way back"),
                      json::required("profile", &NewIdentity::profile)
                          .describe("The main profile made with the identity, as profile_list lists it"));
}

struct RecoveryPhrase {
  std::string phrase;
};
constexpr auto json_record(json::tag_t<RecoveryPhrase>) {
  return json::record("RecoveryPhrase",
                      json::required("phrase", &RecoveryPhrase::phrase).describe("The main identity's 24 words"));
}

struct QrLoginApproval {
  std::string server;
};
constexpr auto json_record(json::tag_t<QrLoginApproval>) {
  return json::record("QrLoginApproval", json::required("server", &QrLoginApproval::server)
                                             .describe("The server whose browser sign-in was approved (its URL, normalised)"));
}

// An account of the restored list whose log-in failed.
struct UnreachableAccount {
  std::string url;
  std::string username;
  std::string profile;
  std::string error;
};
constexpr auto json_record(json::tag_t<UnreachableAccount>) {
  using U = UnreachableAccount;
  return json::record("UnreachableAccount", json::required("url", &U::url).describe("The server's URL"),
                      json::required("username", &U::username).describe("The account's user name there"),
                      json::required("profile", &U::profile).describe("The id of the profile that holds the account"),
                      json::required("error", &U::error).describe("Why the log-in failed"));
}

// A vault of the restored list, and whether this device has it.
struct RestoredVault {
  std::string vault;
  std::optional<std::string> server;
  std::optional<std::string> server_name;
  std::optional<std::string> name;
  std::string mode;
  std::string profile;
  bool available = false;
  bool kept = false;
};
constexpr auto json_record(json::tag_t<RestoredVault>) {
  using V = RestoredVault;
  return json::record(
      "RestoredVault", json::required("vault", &V::vault).describe("The vault's id"),
      json::optional("server", &V::server).null_if_absent().describe("Its server's URL; null when the list names no such server"),
      json::optional("serverName", &V::server_name).null_if_absent().describe("That server's name; null when this device is not on it"),
      json::optional("name", &V::name).null_if_absent().describe("The vault's name; null while this device's vault list does not hold it"),
      json::required("mode", &V::mode).describe("How the list keeps it: \"copy\" (in the application's folder) or \"inPlace\" (in a folder chosen)"),
      json::required("profile", &V::profile).describe("The id of the profile it belongs to"),
      json::required("available", &V::available).describe("Whether this device's vault list holds it now (its server listed it)"),
      json::required("kept", &V::kept).describe("Whether this device keeps a local copy of it"));
}

inline constexpr std::string_view restore_sources[] = {"rendezvous", "server", "none"};
inline constexpr std::string_view restore_kinds[] = {"main", "own"};

// What a restore found and did.
struct IdentityRestore {
  std::string source;
  bool needs_server = false;
  std::optional<bool> tried;
  std::optional<std::string> kind;
  std::vector<ProfileSummary> profiles;
  std::vector<ServerSummary> servers;
  std::vector<UnreachableAccount> unreachable;
  std::vector<RestoredVault> vaults;
};
constexpr auto json_record(json::tag_t<IdentityRestore>) {
  using R = IdentityRestore;
  return json::record(
      "IdentityRestore",
      json::required("source", &R::source).one_of(restore_sources).describe("Where the account list was found (\"none\": nowhere)"),
      json::required("needsServer", &R::needs_server)
          .describe("true: no list was found and nothing was kept; try again with `server` or `keepAnyway`"),
      json::optional("tried", &R::tried).describe("With needsServer: whether a server was given; absent otherwise"),
      json::optional("kind", &R::kind).one_of(restore_kinds)
          .describe("Whose phrase it was: the main identity's or a profile's own; absent with needsServer"),
      json::required("profiles", &R::profiles).describe("The profiles restored, as profile_list lists them"),
      json::required("servers", &R::servers).describe("The servers logged in to again, as servers_list lists them"),
      json::required("unreachable", &R::unreachable).describe("The accounts whose log-in failed"),
      json::required("vaults", &R::vaults).describe("The vaults of the list"));
}

// {exists} and, with an identity, {deviceName}.
asio::awaitable<Result<IdentityStatus, ShellError>> identity_status(SharedState state);
// A new main seed, the device name and the first main profile. conflict "this device already
// holds an identity"; the profile-name refusal comes before anything is stored.
asio::awaitable<Result<NewIdentity, ShellError>> identity_create(SharedState state, identity_args::CreateArgs args);
// The main seed's phrase; not_found "no identity on this device", internal "seed size".
asio::awaitable<Result<RecoveryPhrase, ShellError>> identity_phrase(SharedState state);
// Reads the phrase first, then restores the identity and its account list.
asio::awaitable<Result<IdentityRestore, ShellError>> identity_restore(SharedState state,
                                                                      identity_args::RestoreArgs args);
// bad_request "not a sign-in QR"; not_found "this device is not enrolled on {server}".
asio::awaitable<Result<QrLoginApproval, ShellError>> qr_login_approve(SharedState state, identity_args::QrArgs args);

CommandRows identity_command_rows() noexcept;

}  // namespace nimbrel::app::commands
