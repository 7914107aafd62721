#pragma once
// The vault commands and the records of their answers, VaultInfo above all: one vault as the
// front end lists it.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_row.h"
#include "app/commands/args.h"
#include "app/commands/vaults_args.h"
#include "app/errors/shell_error.h"
#include "app/settings/vault_record.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The error of a copy's first sync cycle, as a failed command would answer it.
struct CopySyncError {
  std::string code;
  std::string message;
  nlohmann::json details;
};
constexpr auto json_record(json::tag_t<CopySyncError>) {
  return json::record("CopySyncError",
                      json::required("code", &CopySyncError::code).describe("The error's kind, as a failed command answers it"),
                      json::required("message", &CopySyncError::message).describe("What went wrong, for the user"),
                      json::required("details", &CopySyncError::details)
                          .describe("More about the error, free-form as the error gives it (null when nothing)"));
}

// Where a vault lives, as its server describes it.
struct VaultHome {
  std::optional<std::string> server_id;
  std::optional<std::string> name;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<VaultHome>) {
  return json::record("VaultHome",
                      json::optional("serverId", &VaultHome::server_id).describe("The id of the vault's home server"),
                      json::optional("name", &VaultHome::name).describe("The home server's name"))
      .keep_unknown(&VaultHome::extra)
      .absent_when_refused();
}

inline constexpr std::string_view vault_roles[] = {"owner", "edit", "view"};
inline constexpr std::string_view vault_modes[] = {"copy", "remote"};

// One vault as the front end lists it: the server's summary of the membership, with what
// this device adds. Keys of the summary that name no field are kept as the server gave them.
struct VaultInfo {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> owner;
  std::string role;
  std::optional<std::string> via;
  std::optional<VaultHome> home;
  std::optional<bool> replica;
  std::optional<bool> detached;
  std::optional<std::string> device;
  std::string server;
  std::string mode;
  std::optional<std::string> local_path;
  std::optional<bool> folds_case;
  std::vector<std::string> readable_prefixes;
  std::optional<CopySyncError> first_sync_error;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<VaultInfo>) {
  using V = VaultInfo;
  return json::record(
             "VaultInfo", json::required("id", &V::id).describe("The vault's id"),
             json::optional("name", &V::name).describe("The vault's name, as its server gives it"),
             json::optional("owner", &V::owner).describe("The owner's user id (name@serverId)"),
             json::required("role", &V::role).one_of(vault_roles).describe("What you may do in the vault"),
             json::optional("via", &V::via).describe("How you reach the vault: \"owner\", \"member\" or as the server names it"),
             json::optional("home", &V::home).describe("The vault's home server"),
             json::optional("replica", &V::replica).describe("Whether the server holds the vault as a replica of another server's"),
             json::optional("detached", &V::detached).describe("Whether the server's replica no longer follows its home"),
             json::optional("device", &V::device).describe("This device's id on the vault's server, once it has one"),
             json::required("server", &V::server).describe("The URL of the server that holds the vault"),
             json::required("mode", &V::mode).one_of(vault_modes)
                 .describe("\"copy\": this device keeps a local copy; \"remote\": read from and written to the server"),
             json::optional("localPath", &V::local_path).describe("The folder of the local copy; absent without one"),
             json::optional("foldsCase", &V::folds_case)
                 .describe("Whether the copy's disk takes names that differ in case only as one (an exFAT or FAT stick), "
                           "so that \"Plan.md\" and \"plan.md\" cannot both be there; absent without an open copy"),
             json::required("readablePrefixes", &V::readable_prefixes)
                 .describe("The vault paths you may read below (\"\": all of it)"),
             json::optional("firstSyncError", &V::first_sync_error)
                 .describe("vault_add_copy only: the copy's first sync cycle failed (the copy is kept); absent otherwise"))
      .keep_unknown(&V::extra);
}

// A member of a shared vault, as its server lists them.
struct VaultMember {
  std::string user;
  std::string role;
  std::optional<std::string> via;
  std::optional<std::string> joined_at;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<VaultMember>) {
  using M = VaultMember;
  return json::record("VaultMember", json::required("user", &M::user).describe("The member's user id (name@serverId)"),
                      json::required("role", &M::role).describe("The member's role: \"owner\", \"edit\" or \"view\""),
                      json::optional("via", &M::via).describe("How the member reaches the vault, as the server names it"),
                      json::optional("joinedAt", &M::joined_at).describe("When the member joined (RFC 3339)"))
      .keep_unknown(&M::extra);
}

// An invitation to a vault, as its server gives it.
struct VaultInvite {
  std::optional<std::string> id;
  std::optional<std::string> url;
  std::optional<std::string> mode;
  std::optional<std::string> role;
  std::optional<std::string> expires_at;
  std::optional<std::string> used_by;
  std::map<std::string, nlohmann::json> extra;
};
constexpr auto json_record(json::tag_t<VaultInvite>) {
  using I = VaultInvite;
  return json::record("VaultInvite", json::optional("id", &I::id).describe("The invitation's id"),
                      json::optional("url", &I::url).describe("The link to hand to the invited person"),
                      json::optional("mode", &I::mode).describe("The invitation's mode, as the server names it"),
                      json::optional("role", &I::role).describe("The role the invited person gets"),
                      json::optional("expiresAt", &I::expires_at).describe("When the link stops working (RFC 3339)"),
                      json::optional("usedBy", &I::used_by).describe("Who accepted it, once someone has"))
      .keep_unknown(&I::extra)
      .absent_when_refused();
}

// A vault's sharing on its server.
struct VaultSharing {
  std::vector<VaultMember> members;
  std::vector<VaultInvite> invites;
};
constexpr auto json_record(json::tag_t<VaultSharing>) {
  return json::record("VaultSharing",
                      json::required("members", &VaultSharing::members).describe("The vault's members, as the server lists them"),
                      json::required("invites", &VaultSharing::invites)
                          .describe("The open invitations; empty when the server refuses to list them"));
}

// The folder chosen in the desktop's picker.
struct PickedFolder {
  std::optional<std::string> path{};
};
constexpr auto json_record(json::tag_t<PickedFolder>) {
  return json::record("PickedFolder", json::optional("path", &PickedFolder::path)
                                          .null_if_absent()
                                          .describe("The folder chosen; null when the picker was closed or there is none"));
}

// The record's membership (a placeholder when the summary is no object) with the effective
// role, server, mode, localPath and readablePrefixes set.
VaultInfo vault_info(const VaultRecord& record);

// One vault_info per registry record, in registry order, after a refresh from the servers.
asio::awaitable<Result<std::vector<VaultInfo>, ShellError>> vaults_list(SharedState state);

asio::awaitable<Result<VaultInfo, ShellError>> vault_create(SharedState state, vaults_args::CreateArgs args);
asio::awaitable<Result<VaultInfo, ShellError>> vault_add_copy(SharedState state, vaults_args::AddCopyArgs args);
asio::awaitable<Result<VaultSharing, ShellError>> vault_sharing(SharedState state, VaultArgs args);
asio::awaitable<Result<VaultInvite, ShellError>> vault_invite(SharedState state, vaults_args::InviteArgs args);
asio::awaitable<Result<Empty, ShellError>> vault_member_set(SharedState state, vaults_args::MemberSetArgs args);
asio::awaitable<Result<Empty, ShellError>> vault_member_server_set(SharedState state,
                                                                   vaults_args::MemberServerArgs args);
// Null at once without a desktop.
asio::awaitable<Result<PickedFolder, ShellError>> vault_pick_folder(SharedState state);

// Forgets the vault (forget_vault) and has the account lists synced.
asio::awaitable<Result<Empty, ShellError>> vault_forget(SharedState state, VaultArgs args);

CommandRows vault_command_rows() noexcept;

}  // namespace nimbrel::app::commands
