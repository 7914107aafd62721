/*
 * Decodes literal JSON into the argument records of the messaging commands and checks either the
 * whole decoded record or the exact refusal text. An object is read by key and an array by
 * position, so the tables use both forms to pin field names, field order and defaults. References
 * stand apart: they are read leniently through contracts::read_given, where a value of the wrong
 * type leaves its field at the default and does not fail the record. The other records go through
 * tables of decodes and fails cases run by test::check_all. No command runs here, so a value that
 * decodes may still be refused later by the command that takes it.
 */
#include "app/commands/messages_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands {
namespace {

using namespace messages_args;
using test::decodes;
using test::fails;
using Refs = std::vector<nlohmann::json>;
using Users = std::vector<std::string>;

// The lenient reader returns a record and no error, so a bad value shows itself here as equality
// with a default OutgoingRef.
TEST(MessagesArgRecords, AReferenceReadsEachKeyOnlyWhenOfItsType) {
  const auto read = [](const char* text) { return contracts::read_given<OutgoingRef>(nlohmann::json::parse(text)); };
  // The key `note` has no field in the record; it is passed over and the other five are still
  // read.
  EXPECT_EQ(read(R"({"kind": "task", "vault": "V", "path": "a.md", "line": 3, "uid": "u", "note": 1})"),
            (OutgoingRef{.kind = "task", .vault = "V", .path = "a.md", .line = 3, .uid = "u"}));
  EXPECT_EQ(read(R"({"kind": 3, "vault": {"x": 1}, "path": null, "line": "3", "uid": 5})"), OutgoingRef{});
  // `line` takes an unsigned integer, so a negative number and, below, a fraction both leave it
  // unset. Neither is clamped or rounded.
  EXPECT_EQ(read(R"({"line": -1})"), OutgoingRef{});
  EXPECT_EQ(read(R"({"line": 1.5})"), OutgoingRef{});
  // This is 2^64 - 1, the largest 64-bit unsigned value. It must arrive exactly, which it would
  // not do by way of a double.
  EXPECT_EQ(read(R"({"line": 18446744073709551615})"), OutgoingRef{.line = 18446744073709551615u});
  // An array is not read by position here, unlike the argument records in the tests below.
  EXPECT_EQ(read(R"(["task", "V"])"), OutgoingRef{});
}

// Absence and null are different things. PostArgs refuses null for `text` and `refs`, and EditArgs
// refuses it for `text`, though all three may be left out. EditArgs `refs` and PageArgs `before`
// and `limit` are optional values, so null reads as not given. `limit` is a u32: 4294967295
// decodes, while 4294967296, -1, 5.0 and "5" are refused, each with its own wording.
TEST(MessagesArgRecords, ConversationsAndMessages) {
  // A short array fails at the first position that has no default, and that position is the length
  // reported. For PostArgs, ["v", "c"] lets text and refs (positions 2 and 3) take their defaults
  // and stops at clientId, so the error says 4; ["v"] stops at conversation and says 1. An array
  // that is too long reports its real length, as ["v", "x"] does for VaultArgs.
  test::check_all({
      decodes(R"({"vault": "v", "conversation": "c", "clientId": "k"})",
              PostArgs{.vault = "v", .conversation = "c", .client_id = "k"}),
      decodes(R"(["v", "c", "hi", [{"kind": "page"}, 3], "k"])",
              PostArgs{"v", "c", "hi", Refs{{{"kind", "page"}}, 3}, "k"}),
      fails<PostArgs>(R"({"vault": "v", "conversation": "c", "text": "hi"})",
                      "missing field `clientId`"),
      // The position of the missing `clientId`, not the array's length.
      fails<PostArgs>(R"(["v", "c", "hi"])",
                      "invalid length 4, expected struct PostArgs with 5 elements"),
      fails<PostArgs>(R"(["v", "c"])",
                      "invalid length 4, expected struct PostArgs with 5 elements"),
      fails<PostArgs>(R"(["v"])", "invalid length 1, expected struct PostArgs with 5 elements"),
      fails<PostArgs>(R"([])", "invalid length 0, expected struct PostArgs with 5 elements"),
      // A default is asked for by absence only.
      fails<PostArgs>(R"({"vault": "v", "conversation": "c", "refs": null, "clientId": "k"})",
                      "invalid type: null, expected a sequence"),
      fails<PostArgs>(R"({"vault": "v", "conversation": "c", "text": null, "clientId": "k"})",
                      "invalid type: null, expected a string"),
      fails<PostArgs>(R"(["v", "c", null, [], "k"])", "invalid type: null, expected a string"),
      fails<PostArgs>(R"({"vault": "v", "conversation": "c", "refs": {}, "clientId": "k"})",
                      "invalid type: map, expected a sequence"),

      decodes(R"({"vault": "v", "conversation": "c", "message": "m", "refs": null})",
              EditArgs{.vault = "v", .conversation = "c", .message = "m"}),
      decodes(R"(["v", "c", "m"])", EditArgs{.vault = "v", .conversation = "c", .message = "m"}),
      decodes(R"(["v", "c", "m", "t", []])", EditArgs{"v", "c", "m", "t", Refs{}}),
      fails<EditArgs>(R"({"vault": "v", "conversation": "c", "message": "m", "text": null})",
                      "invalid type: null, expected a string"),
      fails<EditArgs>(R"(["v", "c"])",
                      "invalid length 2, expected struct EditArgs with 5 elements"),

      decodes(R"(["v", "c"])", PageArgs{.vault = "v", .conversation = "c"}),
      decodes(R"(["v", "c", "m"])", PageArgs{.vault = "v", .conversation = "c", .before = "m"}),
      decodes(R"({"vault": "v", "conversation": "c", "before": null, "limit": 4294967295})",
              PageArgs{.vault = "v", .conversation = "c", .limit = 4294967295u}),
      decodes(R"({"vault": "v", "conversation": "c", "limit": null})",
              PageArgs{.vault = "v", .conversation = "c"}),
      fails<PageArgs>(R"({"vault": "v", "conversation": "c", "limit": -1})",
                      "invalid value: integer `-1`, expected u32"),
      fails<PageArgs>(R"({"vault": "v", "conversation": "c", "limit": 4294967296})",
                      "invalid value: integer `4294967296`, expected u32"),
      fails<PageArgs>(R"({"vault": "v", "conversation": "c", "limit": 5.0})",
                      "invalid type: floating point `5.0`, expected u32"),
      fails<PageArgs>(R"({"vault": "v", "conversation": "c", "limit": "5"})",
                      "invalid type: string \"5\", expected u32"),

      decodes(R"(["v", "c", "m"])", MessageArgs{"v", "c", "m"}),
      fails<MessageArgs>(R"({"vault": "v", "conversation": "c"})", "missing field `message`"),
      decodes(R"({"vault": "v", "conversation": "c", "upTo": "m"})", ReadArgs{"v", "c", "m"}),
      fails<ReadArgs>(R"({"vault": "v", "upTo": "m"})", "missing field `conversation`"),
      decodes(R"(["v", "c", false])", MuteArgs{"v", "c", false}),
      fails<MuteArgs>(R"({"vault": "v", "conversation": "c"})", "missing field `muted`"),
      fails<MuteArgs>(R"({"vault": "v", "conversation": "c", "muted": 1})",
                      "invalid type: integer `1`, expected a boolean"),
      fails<MuteArgs>(R"({"vault": "v", "conversation": "c", "muted": null})",
                      "invalid type: null, expected a boolean"),
      decodes(R"(["v", "bo@s1"])", DirectArgs{"v", "bo@s1"}),
      fails<DirectArgs>(R"({"vault": "v"})", "missing field `user`"),
      decodes(R"(["v"])", VaultArgs{"v"}),
      fails<VaultArgs>(R"(null)", "invalid type: null, expected struct VaultArgs"),
      fails<VaultArgs>(R"(["v", "x"])", "invalid length 2, expected fewer elements in array"),
      // Any mode text decodes; the command judges it.
      decodes(R"({"vault": "v", "mode": "plain"})", ModeArgs{"v", "plain"}),
      fails<ModeArgs>(R"(["v"])", "invalid length 1, expected struct ModeArgs with 2 elements"),
  });
}

// Empty values are values: `users` as [] and `role` as "" both decode. RoomAddArgs must be given
// `users`, while RoomCreateArgs may leave `members` out. A wrongly typed element such as 7 among
// the users fails the whole record, whereas the refs of PostArgs above accept any JSON element.
TEST(MessagesArgRecords, RoomsAndPeople) {
  // When several required fields are missing, the first in the record's order is named: {}
  // complains of `vault`, and a RoomRoleArgs without user and role complains of `user`. In the
  // array form of VerifyArgs a null holds the place of a value not given, so the later positions
  // keep their meaning.
  test::check_all({
      decodes(R"({"vault": "v", "title": "t"})", RoomCreateArgs{.vault = "v", .title = "t"}),
      decodes(R"(["v", "t", ["a@s"], "all"])", RoomCreateArgs{"v", "t", Users{"a@s"}, "all"}),
      fails<RoomCreateArgs>(R"({"vault": "v", "title": "t", "members": null})",
                            "invalid type: null, expected a sequence"),
      fails<RoomCreateArgs>(R"(["v"])",
                            "invalid length 1, expected struct RoomCreateArgs with 4 elements"),

      decodes(R"({"vault": "v", "conversation": "c", "users": [], "history": "from_now"})",
              RoomAddArgs{"v", "c", Users{}, "from_now"}),
      decodes(R"(["v", "c", ["u"]])",
              RoomAddArgs{.vault = "v", .conversation = "c", .users = {"u"}}),
      fails<RoomAddArgs>(R"({"vault": "v", "conversation": "c", "history": "from_now"})",
                         "missing field `users`"),
      fails<RoomAddArgs>(R"({"vault": "v", "conversation": "c", "users": null})",
                         "invalid type: null, expected a sequence"),
      fails<RoomAddArgs>(R"({"vault": "v", "conversation": "c", "users": ["u", 7]})",
                         "invalid type: integer `7`, expected a string"),
      fails<RoomAddArgs>(R"(["v", "c"])",
                         "invalid length 2, expected struct RoomAddArgs with 4 elements"),

      decodes(R"({"vault": "v", "conversation": "c", "user": "u", "role": ""})",
              RoomRoleArgs{"v", "c", "u", ""}),
      fails<RoomRoleArgs>(R"({"vault": "v", "conversation": "c"})", "missing field `user`"),
      fails<RoomRoleArgs>(R"({})", "missing field `vault`"),
      fails<RoomRoleArgs>(R"(["v", "c", "u"])",
                          "invalid length 3, expected struct RoomRoleArgs with 4 elements"),
      decodes(R"(["v", "c", "u"])", RoomMemberArgs{"v", "c", "u"}),
      fails<RoomMemberArgs>(R"(["v", "c"])",
                            "invalid length 2, expected struct RoomMemberArgs with 3 elements"),
      decodes(R"(["v", "c", "t"])", RoomRenameArgs{"v", "c", "t"}),
      fails<RoomRenameArgs>(R"({"vault": "v", "conversation": "c", "title": null})",
                            "invalid type: null, expected a string"),
      decodes(R"({"vault": "v", "conversation": "c"})", RoomArgs{"v", "c"}),
      fails<RoomArgs>(R"(["v", "c", "x"])", "invalid length 3, expected fewer elements in array"),

      decodes(R"(["v", "u"])", VerifyArgs{.vault = "v", .user = "u"}),
      decodes(R"(["v", "u", "code"])", VerifyArgs{.vault = "v", .user = "u", .scanned = "code"}),
      // `verified` stands before `identityPub`.
      decodes(R"(["v", "u", null, false, "key"])",
              VerifyArgs{.vault = "v", .user = "u", .verified = false, .identity_pub = "key"}),
      decodes(R"({"vault": "v", "user": "u", "verified": null})",
              VerifyArgs{.vault = "v", .user = "u"}),
      fails<VerifyArgs>(R"({"vault": "v", "user": "u", "verified": 1})",
                        "invalid type: integer `1`, expected a boolean"),
      fails<VerifyArgs>(R"(["v"])", "invalid length 1, expected struct VerifyArgs with 5 elements"),
      fails<VerifyArgs>(R"([])", "invalid length 0, expected struct VerifyArgs with 5 elements"),
      decodes(R"(["v", "u"])", PersonArgs{"v", "u"}),
      fails<PersonArgs>(R"({"user": "u"})", "missing field `vault`"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands
