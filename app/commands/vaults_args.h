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
constexpr auto json_record(json::tag_t<CreateArgs>) {
  return json::record("CreateArgs", json::required("server", &CreateArgs::server),
                      json::required("name", &CreateArgs::name),
                      json::optional("template", &CreateArgs::template_id));
}

struct AddCopyArgs {
  std::string vault;
  std::optional<std::string> path;  // none: "files" in the vault's own application folder

  friend bool operator==(const AddCopyArgs&, const AddCopyArgs&) = default;
};
constexpr auto json_record(json::tag_t<AddCopyArgs>) {
  return json::record("AddCopyArgs", json::required("vault", &AddCopyArgs::vault),
                      json::optional("path", &AddCopyArgs::path));
}

struct InviteArgs {
  std::string vault;
  std::string mode;
  std::string role;

  friend bool operator==(const InviteArgs&, const InviteArgs&) = default;
};
constexpr auto json_record(json::tag_t<InviteArgs>) {
  return json::record("InviteArgs", json::required("vault", &InviteArgs::vault),
                      json::required("mode", &InviteArgs::mode),
                      json::required("role", &InviteArgs::role));
}

struct MemberSetArgs {
  std::string vault;
  std::string user;
  std::string role;  // "none" removes the member

  friend bool operator==(const MemberSetArgs&, const MemberSetArgs&) = default;
};
constexpr auto json_record(json::tag_t<MemberSetArgs>) {
  return json::record("MemberSetArgs", json::required("vault", &MemberSetArgs::vault),
                      json::required("user", &MemberSetArgs::user),
                      json::required("role", &MemberSetArgs::role));
}

struct MemberServerArgs {
  std::string vault;
  bool enabled = false;  // whether this device's own server holds a member copy

  friend bool operator==(const MemberServerArgs&, const MemberServerArgs&) = default;
};
constexpr auto json_record(json::tag_t<MemberServerArgs>) {
  return json::record("MemberServerArgs", json::required("vault", &MemberServerArgs::vault),
                      json::required("enabled", &MemberServerArgs::enabled));
}

}  // namespace nimbrel::app::commands::vaults_args
