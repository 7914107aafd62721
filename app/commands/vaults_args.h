/*
 * Ties the JSON arguments of the vault commands to plain structs, with a json_record overload
 * beside each struct that maps keys to fields. The overload takes a json::tag_t of its struct, so
 * argument-dependent lookup finds it through this namespace; a struct that moves to another
 * namespace has to take its overload along. An optional key fills a std::optional, which stays
 * empty when the key is absent. Ids, URLs and template names are plain text here, and the command
 * functions parse them or look them up.
 */
#pragma once
// The argument records of the vault commands. Modes and roles are the server's texts and
// pass through unchecked.
#include <optional>
#include <string>

#include "platform/json/record.h"

namespace nimbrel::app::commands::vaults_args {

struct CreateArgs {
  std::string server;
  std::string name;
  std::optional<std::string> template_id;  // a built-in vault template; none: empty vault

  friend bool operator==(const CreateArgs&, const CreateArgs&) = default;
};
// The JSON key "template" is a reserved word in C++, which is why the field has another name.
constexpr auto json_record(json::tag_t<CreateArgs>) {
  return json::record("CreateArgs", json::required("server", &CreateArgs::server).describe("The URL of the server that holds the vault"),
                      json::required("name", &CreateArgs::name).describe("The vault's name"),
                      json::optional("template", &CreateArgs::template_id).describe("A built-in vault template's id (template_list); absent: an empty vault"));
}

// vault_add_copy hands an absent path on as an empty optional and picks no folder itself.
struct AddCopyArgs {
  std::string vault;
  std::optional<std::string> path;  // none: "files" in the vault's own application folder

  friend bool operator==(const AddCopyArgs&, const AddCopyArgs&) = default;
};
constexpr auto json_record(json::tag_t<AddCopyArgs>) {
  return json::record("AddCopyArgs", json::required("vault", &AddCopyArgs::vault).describe("The vault's id"),
                      json::optional("path", &AddCopyArgs::path).describe("The local folder for the copy; absent: \"files\" in the vault's own application folder"));
}

struct InviteArgs {
  std::string vault;
  std::string mode;
  std::string role;

  friend bool operator==(const InviteArgs&, const InviteArgs&) = default;
};
// Neither text is limited with one_of, so a mode or role that is new on the server needs no change
// here.
constexpr auto json_record(json::tag_t<InviteArgs>) {
  return json::record("InviteArgs", json::required("vault", &InviteArgs::vault).describe("The vault's id"),
                      json::required("mode", &InviteArgs::mode).describe("The invitation's mode, as the server names it (passed through unchecked)"),
                      json::required("role", &InviteArgs::role).describe("The role the invited person gets, as the server names it"));
}

struct MemberSetArgs {
  std::string vault;
  std::string user;
  std::string role;  // "none" removes the member

  friend bool operator==(const MemberSetArgs&, const MemberSetArgs&) = default;
};
constexpr auto json_record(json::tag_t<MemberSetArgs>) {
  return json::record("MemberSetArgs", json::required("vault", &MemberSetArgs::vault).describe("The vault's id"),
                      json::required("user", &MemberSetArgs::user).describe("The member's user id"),
                      json::required("role", &MemberSetArgs::role).describe("The member's new role; \"none\" removes the member"));
}

struct MemberServerArgs {
  std::string vault;
  // The key is required in JSON, so the default counts only for a record built in C++ without this
  // field.
  bool enabled = false;  // whether this device's own server holds a member copy

  friend bool operator==(const MemberServerArgs&, const MemberServerArgs&) = default;
};
constexpr auto json_record(json::tag_t<MemberServerArgs>) {
  return json::record("MemberServerArgs", json::required("vault", &MemberServerArgs::vault).describe("The vault's id"),
                      json::required("enabled", &MemberServerArgs::enabled).describe("Whether this device's own server keeps a member copy of the vault"));
}

}  // namespace nimbrel::app::commands::vaults_args
