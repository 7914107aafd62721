#pragma once
// Argument records of the messaging commands: conversations and messages, rooms, people.
// Ids are plain strings here; the commands judge whether they are well formed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/vault_args.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands::messages_args {

// messages_post. `text` and `refs` may be left off, `clientId` after them may not.
struct PostArgs {
  std::string vault;
  std::string conversation;
  std::string text{};                  // empty for a message of references only
  std::vector<nlohmann::json> refs{};  // read by the command
  std::string client_id;
  friend bool operator==(const PostArgs&, const PostArgs&) = default;
};
constexpr auto json_record(json::tag_t<PostArgs>) {
  return json::record("PostArgs", json::required("vault", &PostArgs::vault),
                      json::required("conversation", &PostArgs::conversation),
                      json::defaulted("text", &PostArgs::text),
                      json::defaulted("refs", &PostArgs::refs),
                      json::required("clientId", &PostArgs::client_id));
}

// messages_page.
struct PageArgs {
  std::string vault;
  std::string conversation;
  std::optional<std::string> before{};  // none: from the newest message
  std::optional<std::uint32_t> limit{};
  friend bool operator==(const PageArgs&, const PageArgs&) = default;
};
constexpr auto json_record(json::tag_t<PageArgs>) {
  return json::record("PageArgs", json::required("vault", &PageArgs::vault),
                      json::required("conversation", &PageArgs::conversation),
                      json::optional("before", &PageArgs::before),
                      json::optional("limit", &PageArgs::limit));
}

// messages_edit.
struct EditArgs {
  std::string vault;
  std::string conversation;
  std::string message;
  std::string text{};
  std::optional<std::vector<nlohmann::json>> refs{};  // none: the references stay
  friend bool operator==(const EditArgs&, const EditArgs&) = default;
};
constexpr auto json_record(json::tag_t<EditArgs>) {
  return json::record("EditArgs", json::required("vault", &EditArgs::vault),
                      json::required("conversation", &EditArgs::conversation),
                      json::required("message", &EditArgs::message),
                      json::defaulted("text", &EditArgs::text),
                      json::optional("refs", &EditArgs::refs));
}

// messages_delete, messages_history.
struct MessageArgs {
  std::string vault;
  std::string conversation;
  std::string message;
  friend bool operator==(const MessageArgs&, const MessageArgs&) = default;
};
constexpr auto json_record(json::tag_t<MessageArgs>) {
  return json::record("MessageArgs", json::required("vault", &MessageArgs::vault),
                      json::required("conversation", &MessageArgs::conversation),
                      json::required("message", &MessageArgs::message));
}

// messages_read.
struct ReadArgs {
  std::string vault;
  std::string conversation;
  std::string up_to;
  friend bool operator==(const ReadArgs&, const ReadArgs&) = default;
};
constexpr auto json_record(json::tag_t<ReadArgs>) {
  return json::record("ReadArgs", json::required("vault", &ReadArgs::vault),
                      json::required("conversation", &ReadArgs::conversation),
                      json::required("upTo", &ReadArgs::up_to));
}

// messages_mute.
struct MuteArgs {
  std::string vault;
  std::string conversation;
  bool muted = false;
  friend bool operator==(const MuteArgs&, const MuteArgs&) = default;
};
constexpr auto json_record(json::tag_t<MuteArgs>) {
  return json::record("MuteArgs", json::required("vault", &MuteArgs::vault),
                      json::required("conversation", &MuteArgs::conversation),
                      json::required("muted", &MuteArgs::muted));
}

// messages_direct.
struct DirectArgs {
  std::string vault;
  std::string user;
  friend bool operator==(const DirectArgs&, const DirectArgs&) = default;
};
constexpr auto json_record(json::tag_t<DirectArgs>) {
  return json::record("DirectArgs", json::required("vault", &DirectArgs::vault),
                      json::required("user", &DirectArgs::user));
}

// messages_conversations, messages_people, messages_verified.
using commands::VaultArgs;

// messages_mode_set. Any text decodes; the command takes "e2e" or "records".
struct ModeArgs {
  std::string vault;
  std::string mode;
  friend bool operator==(const ModeArgs&, const ModeArgs&) = default;
};
constexpr auto json_record(json::tag_t<ModeArgs>) {
  return json::record("ModeArgs", json::required("vault", &ModeArgs::vault),
                      json::required("mode", &ModeArgs::mode));
}

// messages_room_create.
struct RoomCreateArgs {
  std::string vault;
  std::string title;
  std::vector<std::string> members{};
  std::optional<std::string> history{};
  friend bool operator==(const RoomCreateArgs&, const RoomCreateArgs&) = default;
};
constexpr auto json_record(json::tag_t<RoomCreateArgs>) {
  return json::record("RoomCreateArgs", json::required("vault", &RoomCreateArgs::vault),
                      json::required("title", &RoomCreateArgs::title),
                      json::defaulted("members", &RoomCreateArgs::members),
                      json::optional("history", &RoomCreateArgs::history));
}

// messages_room_add.
struct RoomAddArgs {
  std::string vault;
  std::string conversation;
  std::vector<std::string> users;
  std::optional<std::string> history{};
  friend bool operator==(const RoomAddArgs&, const RoomAddArgs&) = default;
};
constexpr auto json_record(json::tag_t<RoomAddArgs>) {
  return json::record("RoomAddArgs", json::required("vault", &RoomAddArgs::vault),
                      json::required("conversation", &RoomAddArgs::conversation),
                      json::required("users", &RoomAddArgs::users),
                      json::optional("history", &RoomAddArgs::history));
}

// messages_room_role. The role is passed on to the server as given.
struct RoomRoleArgs {
  std::string vault;
  std::string conversation;
  std::string user;
  std::string role;
  friend bool operator==(const RoomRoleArgs&, const RoomRoleArgs&) = default;
};
constexpr auto json_record(json::tag_t<RoomRoleArgs>) {
  return json::record("RoomRoleArgs", json::required("vault", &RoomRoleArgs::vault),
                      json::required("conversation", &RoomRoleArgs::conversation),
                      json::required("user", &RoomRoleArgs::user),
                      json::required("role", &RoomRoleArgs::role));
}

// messages_room_remove.
struct RoomMemberArgs {
  std::string vault;
  std::string conversation;
  std::string user;
  friend bool operator==(const RoomMemberArgs&, const RoomMemberArgs&) = default;
};
constexpr auto json_record(json::tag_t<RoomMemberArgs>) {
  return json::record("RoomMemberArgs", json::required("vault", &RoomMemberArgs::vault),
                      json::required("conversation", &RoomMemberArgs::conversation),
                      json::required("user", &RoomMemberArgs::user));
}

// messages_room_rename.
struct RoomRenameArgs {
  std::string vault;
  std::string conversation;
  std::string title;
  friend bool operator==(const RoomRenameArgs&, const RoomRenameArgs&) = default;
};
constexpr auto json_record(json::tag_t<RoomRenameArgs>) {
  return json::record("RoomRenameArgs", json::required("vault", &RoomRenameArgs::vault),
                      json::required("conversation", &RoomRenameArgs::conversation),
                      json::required("title", &RoomRenameArgs::title));
}

// messages_room_delete.
struct RoomArgs {
  std::string vault;
  std::string conversation;
  friend bool operator==(const RoomArgs&, const RoomArgs&) = default;
};
constexpr auto json_record(json::tag_t<RoomArgs>) {
  return json::record("RoomArgs", json::required("vault", &RoomArgs::vault),
                      json::required("conversation", &RoomArgs::conversation));
}

// messages_verify.
struct VerifyArgs {
  std::string vault;
  std::string user;
  std::optional<std::string> scanned{};       // the text of the person's safety QR code
  std::optional<bool> verified{};             // the command takes none as true
  std::optional<std::string> identity_pub{};  // none: the key recorded for the person
  friend bool operator==(const VerifyArgs&, const VerifyArgs&) = default;
};
constexpr auto json_record(json::tag_t<VerifyArgs>) {
  return json::record("VerifyArgs", json::required("vault", &VerifyArgs::vault),
                      json::required("user", &VerifyArgs::user),
                      json::optional("scanned", &VerifyArgs::scanned),
                      json::optional("verified", &VerifyArgs::verified),
                      json::optional("identityPub", &VerifyArgs::identity_pub));
}

// messages_safety.
struct PersonArgs {
  std::string vault;
  std::string user;
  friend bool operator==(const PersonArgs&, const PersonArgs&) = default;
};
constexpr auto json_record(json::tag_t<PersonArgs>) {
  return json::record("PersonArgs", json::required("vault", &PersonArgs::vault),
                      json::required("user", &PersonArgs::user));
}

}  // namespace nimbrel::app::commands::messages_args
