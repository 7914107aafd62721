/*
 * Gives each messaging command a typed argument record, paired with a json_record overload that
 * names its keys and says which may be left off. Required keys have to be present, defaulted ones
 * fall back to the field's initial value, and optional ones stay none so that the command can tell
 * "not given" from a value. References are the exception to typed decoding: they travel as raw
 * JSON values, with OutgoingRef only describing their shape. Checks on meaning, such as which mode
 * texts are accepted, are not made at this level.
 */
#pragma once
// Argument records of the messaging commands: conversations and messages, rooms, people.
// Ids are plain strings here; the commands judge whether they are well formed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "libs/contracts/given_value.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands::messages_args {

// A non-negative integer; any other value is none.
struct LineIfGiven {
  // Fails only when no JSON value can be read at all. A value of the wrong kind is no error: 7
  // gives 7, while -1, 2.5, "7" and null give none, so a poor line number does not sink the whole
  // reference.
  Result<std::optional<std::uint64_t>, json::Error> decode(json::Reader& reader) const {
    auto value = reader.read_value();
    if (!value) return fail(value.error());
    // Has to come first: it takes values above the signed 64-bit maximum, which the signed read
    // below could not represent.
    if (value->is_number_unsigned()) return std::optional(value->get<std::uint64_t>());
    // nlohmann::json can hold a non-negative number as signed, for instance one built from an int,
    // and is_number_unsigned is false for it. The sign is checked before the value is read as
    // unsigned.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return std::optional(value->get<std::uint64_t>());
    return std::optional<std::uint64_t>();
  }
  // None is written as null, which decode reads back as none, so a value survives the round trip.
  void encode(const std::optional<std::uint64_t>& value, json::Output& out) const {
    if (value) {
      out.unsigned_integer(*value);
    } else {
      out.null();
    }
  }
  // States the useful shape only. decode is more lenient and takes other values as none.
  nlohmann::json json_schema() const { return {{"minimum", 0}, {"type", "integer"}}; }
};
inline constexpr LineIfGiven line_if_given{};

// A reference sent with a message, as the reference is resolved for display: each key only
// when of its type. The commands keep the value as given and send on its five keys whatever
// their values (ref_for_message), so this record describes what they take without changing it.
struct OutgoingRef {
  std::optional<std::string> kind{};
  std::optional<std::string> vault{};
  std::optional<std::string> path{};
  // Lines count from 1, yet 0 decodes as 0 and not as none, so the lower bound is not checked by
  // this record.
  std::optional<std::uint64_t> line{};
  std::optional<std::string> uid{};
  friend bool operator==(const OutgoingRef&, const OutgoingRef&) = default;
};
// Since every key is defaulted, an empty object decodes too, with all five fields none. The "note"
// meant by an absent `kind` is not filled in here: the field stays none.
constexpr auto json_record(json::tag_t<OutgoingRef>) {
  using contracts::text_if_given;
  using R = OutgoingRef;
  return json::record("OutgoingRef",
                      json::defaulted("kind", &R::kind, text_if_given)
                          .describe("What it points at: \"note\" (a page), \"task\", \"event\" or \"file\"; absent: \"note\""),
                      json::defaulted("vault", &R::vault, text_if_given).describe("The target's vault id"),
                      json::defaulted("path", &R::path, text_if_given).describe("The target's path in its vault"),
                      json::defaulted("line", &R::line, line_if_given).describe("A task's line (1 is the first)"),
                      json::defaulted("uid", &R::uid, text_if_given).describe("An event's UID"));
}
// The list's elements stay nlohmann::json values, which is why the `refs` fields of PostArgs and
// EditArgs are vectors of JSON and not of OutgoingRef.
inline constexpr auto outgoing_refs = json::list_of(contracts::value_shaped_as<OutgoingRef>);

// messages_post. `text` and `refs` may be left off, `clientId` after them may not.
struct PostArgs {
  // The fields with `{}` are the ones a call may leave off; the others have to be given.
  std::string vault;
  std::string conversation;
  std::string text{};                  // empty for a message of references only
  std::vector<nlohmann::json> refs{};  // as given, each read as an OutgoingRef
  std::string client_id;
  friend bool operator==(const PostArgs&, const PostArgs&) = default;
};
// With only `vault`, `conversation` and `clientId` given, `text` is "" and `refs` is empty. Being
// defaulted and not optional, a missing text and an empty one look the same to the command.
constexpr auto json_record(json::tag_t<PostArgs>) {
  return json::record("PostArgs", json::required("vault", &PostArgs::vault).describe("The vault's id"),
                      json::required("conversation", &PostArgs::conversation).describe("The conversation's id"),
                      json::defaulted("text", &PostArgs::text).describe("The message's text; absent: empty, for a message of references only"),
                      json::defaulted("refs", &PostArgs::refs, outgoing_refs).describe("References to pages or files sent with the message; absent: none"),
                      json::required("clientId", &PostArgs::client_id).describe("The caller's own id for the message, sent to the server with it"));
}

// messages_page.
struct PageArgs {
  std::string vault;
  std::string conversation;
  // Excludes the named message itself. Pages run oldest first, so to go further back pass the id
  // of the first message held: after a page of m5 to m9, `before` is m5.
  std::optional<std::string> before{};  // none: from the newest message
  // The 50 in the description is not applied here: an absent limit stays none.
  std::optional<std::uint32_t> limit{};
  friend bool operator==(const PageArgs&, const PageArgs&) = default;
};
constexpr auto json_record(json::tag_t<PageArgs>) {
  return json::record("PageArgs", json::required("vault", &PageArgs::vault).describe("The vault's id"),
                      json::required("conversation", &PageArgs::conversation).describe("The conversation's id"),
                      json::optional("before", &PageArgs::before).describe("Only messages before this message id; absent: from the newest message"),
                      json::optional("limit", &PageArgs::limit).describe("Most messages answered; absent: 50"));
}

// messages_edit.
struct EditArgs {
  // Leaving off a key means different things for the two editable parts: no `text` empties the
  // text, no `refs` keeps the references. To change only the references, a caller has to send the
  // current text again.
  std::string vault;
  std::string conversation;
  std::string message;
  std::string text{};
  // Three cases: none keeps the old references, an empty list removes them, and a filled list
  // replaces them. Making this a defaulted list would merge the first two, and a plain text edit
  // would then drop the references.
  std::optional<std::vector<nlohmann::json>> refs{};  // as given; none: the references stay
  friend bool operator==(const EditArgs&, const EditArgs&) = default;
};
constexpr auto json_record(json::tag_t<EditArgs>) {
  return json::record("EditArgs", json::required("vault", &EditArgs::vault).describe("The vault's id"),
                      json::required("conversation", &EditArgs::conversation).describe("The conversation's id"),
                      json::required("message", &EditArgs::message).describe("The id of the message to change"),
                      json::defaulted("text", &EditArgs::text).describe("The message's new text; absent: empty"),
                      json::optional("refs", &EditArgs::refs, outgoing_refs).describe("The message's new references; absent: the references stay"));
}

// messages_delete, messages_history.
struct MessageArgs {
  // Shared by two commands, so a key added for one is also offered to the other.
  std::string vault;
  std::string conversation;
  std::string message;
  friend bool operator==(const MessageArgs&, const MessageArgs&) = default;
};
constexpr auto json_record(json::tag_t<MessageArgs>) {
  return json::record("MessageArgs", json::required("vault", &MessageArgs::vault).describe("The vault's id"),
                      json::required("conversation", &MessageArgs::conversation).describe("The conversation's id"),
                      json::required("message", &MessageArgs::message).describe("The message's id"));
}

// messages_read.
struct ReadArgs {
  std::string vault;
  std::string conversation;
  // Names the last message read, so that message counts as read too, unlike PageArgs::before,
  // which leaves its message out.
  std::string up_to;
  friend bool operator==(const ReadArgs&, const ReadArgs&) = default;
};
constexpr auto json_record(json::tag_t<ReadArgs>) {
  return json::record("ReadArgs", json::required("vault", &ReadArgs::vault).describe("The vault's id"),
                      json::required("conversation", &ReadArgs::conversation).describe("The conversation's id"),
                      json::required("upTo", &ReadArgs::up_to).describe("The id of the last message read"));
}

// messages_mute.
struct MuteArgs {
  std::string vault;
  std::string conversation;
  // The key is required, so the false here never stands in for a missing one. The call states the
  // wanted state and does not toggle it: sending true twice still means muted.
  bool muted = false;
  friend bool operator==(const MuteArgs&, const MuteArgs&) = default;
};
constexpr auto json_record(json::tag_t<MuteArgs>) {
  return json::record("MuteArgs", json::required("vault", &MuteArgs::vault).describe("The vault's id"),
                      json::required("conversation", &MuteArgs::conversation).describe("The conversation's id"),
                      json::required("muted", &MuteArgs::muted).describe("true mutes the conversation, false unmutes it"));
}

// messages_direct.
struct DirectArgs {
  // Has the same fields as PersonArgs but is a type of its own, because the record's name and key
  // descriptions hang on the type.
  std::string vault;
  std::string user;
  friend bool operator==(const DirectArgs&, const DirectArgs&) = default;
};
constexpr auto json_record(json::tag_t<DirectArgs>) {
  return json::record("DirectArgs", json::required("vault", &DirectArgs::vault).describe("The vault's id"),
                      json::required("user", &DirectArgs::user).describe("The user id of the other person"));
}

// messages_conversations, messages_people, messages_verified.
using commands::VaultArgs;

// messages_mode_set. Any text decodes; the command takes "e2e" or "records".
struct ModeArgs {
  std::string vault;
  // Kept as free text without one_of, so "E2E" decodes and it is the command that refuses it, not
  // the argument reader.
  std::string mode;
  friend bool operator==(const ModeArgs&, const ModeArgs&) = default;
};
constexpr auto json_record(json::tag_t<ModeArgs>) {
  return json::record("ModeArgs", json::required("vault", &ModeArgs::vault).describe("The vault's id"),
                      json::required("mode", &ModeArgs::mode).describe("\"e2e\" or \"records\"; any other text is refused"));
}

// messages_room_create.
struct RoomCreateArgs {
  std::string vault;
  std::string title;
  // Leaving the key off and sending an empty list come to the same: no first members are named.
  std::vector<std::string> members{};
  // Unused by the command but still part of the comparison below, so two records that differ only
  // here are unequal.
  std::optional<std::string> history{};
  friend bool operator==(const RoomCreateArgs&, const RoomCreateArgs&) = default;
};
constexpr auto json_record(json::tag_t<RoomCreateArgs>) {
  return json::record("RoomCreateArgs", json::required("vault", &RoomCreateArgs::vault).describe("The vault's id"),
                      json::required("title", &RoomCreateArgs::title).describe("The room's title"),
                      json::defaulted("members", &RoomCreateArgs::members).describe("User ids of the first members; absent: none"),
                      json::optional("history", &RoomCreateArgs::history).describe("Accepted and ignored: new members see the room's history from when they join"));
}

// messages_room_add.
struct RoomAddArgs {
  std::string vault;
  std::string conversation;
  // Required, unlike RoomCreateArgs::members: a call to add people has to say whom.
  std::vector<std::string> users;
  std::optional<std::string> history{};
  friend bool operator==(const RoomAddArgs&, const RoomAddArgs&) = default;
};
constexpr auto json_record(json::tag_t<RoomAddArgs>) {
  return json::record("RoomAddArgs", json::required("vault", &RoomAddArgs::vault).describe("The vault's id"),
                      json::required("conversation", &RoomAddArgs::conversation).describe("The conversation's id"),
                      json::required("users", &RoomAddArgs::users).describe("User ids to add"),
                      json::optional("history", &RoomAddArgs::history).describe("Accepted and ignored: new members see the room's history from when they join"));
}

// messages_room_role. The role is passed on to the server as given.
struct RoomRoleArgs {
  std::string vault;
  std::string conversation;
  std::string user;
  // RoomMember describes the roles as "admin" and "member", but no list limits the text here, so
  // judging an unknown role is left to the server.
  std::string role;
  friend bool operator==(const RoomRoleArgs&, const RoomRoleArgs&) = default;
};
constexpr auto json_record(json::tag_t<RoomRoleArgs>) {
  return json::record("RoomRoleArgs", json::required("vault", &RoomRoleArgs::vault).describe("The vault's id"),
                      json::required("conversation", &RoomRoleArgs::conversation).describe("The conversation's id"),
                      json::required("user", &RoomRoleArgs::user).describe("The member's user id"),
                      json::required("role", &RoomRoleArgs::role).describe("The member's new role, passed on to the server as given"));
}

// messages_room_remove.
struct RoomMemberArgs {
  // Identifies a membership by room and user together. It carries no role, so removal does not
  // depend on the one held.
  std::string vault;
  std::string conversation;
  std::string user;
  friend bool operator==(const RoomMemberArgs&, const RoomMemberArgs&) = default;
};
constexpr auto json_record(json::tag_t<RoomMemberArgs>) {
  return json::record("RoomMemberArgs", json::required("vault", &RoomMemberArgs::vault).describe("The vault's id"),
                      json::required("conversation", &RoomMemberArgs::conversation).describe("The conversation's id"),
                      json::required("user", &RoomMemberArgs::user).describe("The member's user id"));
}

// messages_room_rename.
struct RoomRenameArgs {
  std::string vault;
  std::string conversation;
  // Required, so a call without it fails to decode and does not blank the title, in contrast to
  // EditArgs::text, where absence means empty.
  std::string title;
  friend bool operator==(const RoomRenameArgs&, const RoomRenameArgs&) = default;
};
constexpr auto json_record(json::tag_t<RoomRenameArgs>) {
  return json::record("RoomRenameArgs", json::required("vault", &RoomRenameArgs::vault).describe("The vault's id"),
                      json::required("conversation", &RoomRenameArgs::conversation).describe("The conversation's id"),
                      json::required("title", &RoomRenameArgs::title).describe("The room's new title"));
}

// messages_room_delete.
struct RoomArgs {
  // Neither id has a fallback, so a deletion cannot go ahead with one of them left off.
  std::string vault;
  std::string conversation;
  friend bool operator==(const RoomArgs&, const RoomArgs&) = default;
};
constexpr auto json_record(json::tag_t<RoomArgs>) {
  return json::record("RoomArgs", json::required("vault", &RoomArgs::vault).describe("The vault's id"),
                      json::required("conversation", &RoomArgs::conversation).describe("The conversation's id"));
}

// messages_verify.
struct VerifyArgs {
  // The three optional fields are independent as far as decoding goes; any mix of them is accepted
  // by the record.
  std::string vault;
  std::string user;
  std::optional<std::string> scanned{};       // the text of the person's safety QR code
  // None counts as true, so only an explicit false takes the mark away. Testing the optional
  // itself tells whether the key was given, not what it says: it is true for a given false as
  // well.
  std::optional<bool> verified{};             // the command takes none as true
  // One level of optional is enough here, as the only question is whether a key was given.
  // SafetyNumber::identity_pub needs two because it also has to write null.
  std::optional<std::string> identity_pub{};  // none: the key recorded for the person
  friend bool operator==(const VerifyArgs&, const VerifyArgs&) = default;
};
constexpr auto json_record(json::tag_t<VerifyArgs>) {
  return json::record("VerifyArgs", json::required("vault", &VerifyArgs::vault).describe("The vault's id"),
                      json::required("user", &VerifyArgs::user).describe("The person's user id"),
                      json::optional("scanned", &VerifyArgs::scanned).describe("The text of the person's safety QR code, checked against their key"),
                      json::optional("verified", &VerifyArgs::verified).describe("Whether the person counts as verified; absent: true"),
                      json::optional("identityPub", &VerifyArgs::identity_pub).describe("The identity key being verified; absent: the key recorded for the person"));
}

// messages_safety.
struct PersonArgs {
  std::string vault;
  // Comes back unchanged as SafetyNumber::user, so the caller can match the answer to the person
  // asked about.
  std::string user;
  friend bool operator==(const PersonArgs&, const PersonArgs&) = default;
};
constexpr auto json_record(json::tag_t<PersonArgs>) {
  return json::record("PersonArgs", json::required("vault", &PersonArgs::vault).describe("The vault's id"),
                      json::required("user", &PersonArgs::user).describe("The person's user id"));
}

}  // namespace nimbrel::app::commands::messages_args
