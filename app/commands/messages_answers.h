/*
 * Pairs plain structs with compile-time descriptions of their JSON form, which give the key names,
 * what may be absent and the allowed values. Each json_record overload binds wire keys to member
 * pointers, so a field and its entry have to change together. The first records are filled in on
 * this device. The later ones describe objects that come from the server, and these gather keys
 * they do not name in a map, so a newer server's additions are not lost.
 */
#pragma once
// The answers of the messaging commands that this device writes itself; a message and its
// references are app/messages' own (message_views.h). The plain requests' answers are the
// server's JSON as it sent it: the records at the end describe what the window reads of them.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/messages/message_views.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands::messages_answers {

using messages::MessageRef;
using messages::MessageView;

// MessagePage::e2e is a plain string, so this list is what ties it to three values. A new standing
// has to be added here as well as where it is set.
inline constexpr std::array<std::string_view, 3> page_standings{"ready", "waiting", "removed"};

// messages_page.
struct MessagePage {
  // Starts empty, which is not one of page_standings, so whoever builds a page has to set it.
  std::string e2e;
  std::vector<MessageView> messages;
  bool more = false;
  bool offline = false;
};
// The tag carries the type, so argument-dependent lookup finds this overload in the struct's own
// namespace. Keep the two together.
constexpr auto json_record(json::tag_t<MessagePage>) {
  return json::record(
      "MessagePage",
      json::required("e2e", &MessagePage::e2e)
          .one_of(page_standings)
          .describe("Where this device stands in the conversation's group: \"waiting\" for an invitation into it, "
                    "\"removed\" from it"),
      json::required("messages", &MessagePage::messages).describe("The page's messages, oldest first"),
      json::required("more", &MessagePage::more).describe("Whether older messages remain"),
      json::required("offline", &MessagePage::offline)
          .describe("true when the server could not be reached and the page is what this device holds"));
}

// One earlier text of an edited message (messages_history).
struct MessageVersion {
  // Kept as text, not as a parsed time, so the record itself does not check the format.
  std::string at;
  std::vector<MessageRef> refs;
  std::string text;
};
constexpr auto json_record(json::tag_t<MessageVersion>) {
  return json::record("MessageVersion",
                      json::required("at", &MessageVersion::at).describe("When this version was written (RFC 3339)"),
                      json::required("refs", &MessageVersion::refs).describe("This version's references, in order"),
                      json::required("text", &MessageVersion::text).describe("This version's text"));
}

// messages_safety: without a safety number yet only user, known and verified.
struct SafetyNumber {
  // Goes with `groups`, which holds the same number cut up: 12 groups of 5 make the 60 digits. Set
  // both or neither.
  std::optional<std::string> digits;
  std::optional<std::vector<std::string>> groups;
  // Two levels of optional tell three cases apart: outer none leaves the key out, an outer value
  // holding none writes null, and a string writes the key itself. Assigning std::nullopt directly
  // empties the outer level, so null needs an engaged outer value.
  std::optional<std::optional<std::string>> identity_pub;
  // While this is false the optional fields stay none and `verified` stays false, so the defaults
  // already form the answer for an unknown person once `user` is set.
  bool known = false;
  std::optional<std::string> qr_png;
  std::string user;
  bool verified = false;
};
constexpr auto json_record(json::tag_t<SafetyNumber>) {
  return json::record(
      "SafetyNumber",
      json::optional("digits", &SafetyNumber::digits).describe("The safety number, 60 digits; absent when not known"),
      json::optional("groups", &SafetyNumber::groups)
          .describe("The same digits in twelve groups of five; absent when not known"),
      json::optional("identityPub", &SafetyNumber::identity_pub)
          .describe("The person's identity key as this device has it, null when it has none; absent when not known"),
      json::required("known", &SafetyNumber::known).describe("Whether this device has the person's key, and so a safety number"),
      json::optional("qrPng", &SafetyNumber::qr_png)
          .describe("The safety code's QR image, a PNG in base64; absent when not known"),
      json::required("user", &SafetyNumber::user).describe("The person's user id, as asked"),
      json::required("verified", &SafetyNumber::verified)
          .describe("Whether this device has marked the person verified; false when not known"));
}

// messages_verify.
struct VerificationMark {
  bool verified = false;
};
constexpr auto json_record(json::tag_t<VerificationMark>) {
  return json::record("VerificationMark", json::required("verified", &VerificationMark::verified)
                                              .describe("Whether the person counts as verified after the change"));
}

inline constexpr std::array<std::string_view, 2> conversation_kinds{"direct", "room"};

// A member of a conversation, with the role the server gives it.
struct RoomMember {
  std::string user;
  // Has no one_of, unlike MessagingConversation::kind, so the two roles in the description are not
  // enforced by the record.
  std::string role;
  // Takes the keys the record does not name: in `{"user": "u1", "role": "admin", "since": 5}` it
  // holds `since`.
  std::map<std::string, nlohmann::json> other;
};
constexpr auto json_record(json::tag_t<RoomMember>) {
  return json::record("RoomMember", json::required("user", &RoomMember::user).describe("The member's user id"),
                      json::required("role", &RoomMember::role).describe("Its role in the room: \"admin\" or \"member\""))
      .keep_unknown(&RoomMember::other);
}

// A conversation of the vault, as its server lists it.
struct MessagingConversation {
  std::string id;
  std::string kind;
  std::string title;
  std::vector<RoomMember> members;
  // None and false mean the same to a reader here, but they stay distinct so that an absent key is
  // not turned into a written one.
  std::optional<bool> muted;
  std::optional<std::string> read_up_to;
  std::optional<bool> records;
  // None is not zero: 0 says the server counted and found nothing unread, none says it gave no
  // count.
  std::optional<std::uint64_t> unread;
  std::map<std::string, nlohmann::json> other;
};
// The closing keep_unknown names the map that receives the remaining keys. A key given its own
// field here no longer appears in `other`, so code that looked for it there must change too.
constexpr auto json_record(json::tag_t<MessagingConversation>) {
  using C = MessagingConversation;
  return json::record(
             "MessagingConversation", json::required("id", &C::id).describe("The conversation's id"),
             json::required("kind", &C::kind).one_of(conversation_kinds).describe("A direct conversation or a room"),
             json::required("title", &C::title).describe("The room's title (\"\" for a direct conversation without one)"),
             json::required("members", &C::members).describe("Who is in it"),
             json::optional("muted", &C::muted).describe("Whether the user muted it; absent: not muted"),
             json::optional("readUpTo", &C::read_up_to).describe("The id of the last message the user read; absent: none"),
             json::optional("records", &C::records).describe("True when the vault's messaging mode is \"records\" (messages_mode_set); absent otherwise"),
             json::optional("unread", &C::unread).describe("Messages not read yet, when the server counts them"))
      .keep_unknown(&C::other);
}

// Someone in the vault one can write to.
struct MessagingPerson {
  std::string user;
  std::optional<std::string> name;
  std::map<std::string, nlohmann::json> other;
};
constexpr auto json_record(json::tag_t<MessagingPerson>) {
  return json::record("MessagingPerson", json::required("user", &MessagingPerson::user).describe("The person's user id"),
                      json::optional("name", &MessagingPerson::name).describe("The name to show; absent: the user id"))
      .keep_unknown(&MessagingPerson::other);
}

}  // namespace nimbrel::app::commands::messages_answers
