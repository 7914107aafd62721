// Server event frames: the kinds, the tag anywhere among the keys, the change and chat-step
// payloads, and the one reason a frame that does not read gives.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "libs/syncclient/events/ws_event.h"

namespace {

using nimbrel::syncclient::events::ChatStep;
using nimbrel::syncclient::events::MessageChange;
using nimbrel::syncclient::events::NotifyKind;
using nimbrel::syncclient::events::TunnelState;
using nimbrel::syncclient::events::VaultEventKind;
using nimbrel::syncclient::events::WsEvent;
namespace contracts = nimbrel::contracts;

// In canonical upper case, so it is also the text expected back when an id was sent in lower case.
constexpr const char* kId = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
// The length of a SHA-256 digest in hex, in the lower case that the hash reader takes; the same
// length in capitals is refused further down.
const std::string kHash(64, 'a');

// Adds the JSON quotes, so the result can be spliced into a frame as a complete value.
std::string id_text(const char* text = kId) { return std::string("\"") + text + "\""; }

// Folds both outcomes into one string, so a table can compare them directly: "read" for a frame
// that reads, otherwise the error text.
std::string reason(const std::string& text) {
  auto event = WsEvent::deserialize(text);
  return event ? "read" : event.error();
}

// The payload is inserted as raw JSON, without quotes, so a test can also pass an array, a number
// or a broken record where the object belongs.
std::string change_frame(const std::string& change) {
  return R"({"type":"change","vault":)" + id_text() + R"(,"change":)" + change + "}";
}

// Works like change_frame: the step is raw JSON, and the conversation id around it is valid, so a
// failure comes from the step.
std::string chat_frame(const std::string& step) {
  return R"({"type":"chat","conversation":)" + id_text() + R"(,"step":)" + step + "}";
}

TEST(WsEvent, ReadsEachKindWithTheTagAnywhere) {
  const std::string id = id_text();
  const std::string lower = id_text("01arz3ndektsv4rrffq69g5fav");
  // Besides one or more frames per kind, these cover a tag that comes last, unknown keys with
  // nested values, an event written as {"wipe":null}, whitespace after the frame, and the array
  // form, where the tag comes first and the fields follow by position. Entries 5, 8 and 13 are
  // read again by index below, so a new frame belongs at the end.
  const std::string frames[] = {
      R"({"type":"ping"})",
      R"({"type":"ping","x":[1,{"a":null}],"y":{"z":[]}})",
      R"({"run":)" + id + R"(,"name":"n","status":"over_budget","vault":)" + id + R"(,"type":"job"})",
      R"({"type":"job","vault":)" + id + R"(,"run":)" + id + R"(,"name":"","status":"scope_violation"})",
      R"({"type":"tunnel","peer":"","state":"down"})",
      R"({"type":"vault","vault":)" + lower + R"(,"event":"wipe","x":1})",
      R"({"type":"vault","vault":)" + id + R"(,"event":{"wipe":null}})",
      R"({"type":"access","vault":)" + id + R"(,"event":"changed"})",
      R"({"type":"message","vault":)" + id + R"(,"conversation":)" + id + R"(,"id":)" + id + R"(,"change":"new"})",
      R"({"type":"conversation","vault":)" + id + R"(,"conversation":)" + id + R"(,"change":"members"})",
      R"({"type":"read","conversation":)" + id + R"(,"upTo":)" + id + "}",
      R"({"type":"mls","vault":)" + id + R"(,"conversation":)" + id + R"(,"pending":"remove"})",
      "{\"type\":\"ping\"}\n \t\r\n",
      R"(["tunnel","p","up"])",
      R"(["ping"])",
  };
  for (const auto& frame : frames) EXPECT_EQ(reason(frame), "read") << frame;

  auto vault = WsEvent::deserialize(frames[5]);
  ASSERT_TRUE(vault);
  const auto& v = std::get<WsEvent::Vault>(vault->kind);
  // The frame carried the id in lower case; it is written back in upper case.
  EXPECT_EQ(v.vault.to_string(), kId);
  EXPECT_EQ(v.event, VaultEventKind::wipe);
  auto tunnel = WsEvent::deserialize(frames[13]);
  ASSERT_TRUE(tunnel);
  // From the array form: "p" fills peer and "up" fills state by position alone.
  EXPECT_EQ(std::get<WsEvent::Tunnel>(tunnel->kind).state, TunnelState::up);
  auto message = WsEvent::deserialize(frames[8]);
  ASSERT_TRUE(message);
  // The wire word is "new", while the enumerator is named created.
  EXPECT_EQ(std::get<WsEvent::Message>(message->kind).change, MessageChange::created);
}

TEST(WsEvent, NotifyCiphertextIsTheOnlyOptionalField) {
  // Left without its closing brace, so each case below can add its own last fields.
  const std::string head = R"({"type":"notify","vault":)" + id_text() + R"(,"conversation":)" + id_text() +
                           R"(,"message":)" + id_text() + R"(,"sender":"s","kind":"mention")";
  auto none = WsEvent::deserialize(head + R"(,"senderName":"S","at":"whenever","ciphertext":null})");
  ASSERT_TRUE(none) << none.error();
  const auto& notify = std::get<WsEvent::Notify>(none->kind);
  // The time of a notification is kept as plain text and not parsed, so any string passes, unlike
  // the time of a change record.
  EXPECT_EQ(notify.at, "whenever");
  EXPECT_EQ(notify.kind, NotifyKind::mention);
  // An explicit null reads the same as a key that is not there.
  EXPECT_FALSE(notify.ciphertext);
  auto some = WsEvent::deserialize(head + R"(,"senderName":"S","at":"t","ciphertext":"xyz"})");
  ASSERT_TRUE(some);
  EXPECT_EQ(std::get<WsEvent::Notify>(some->kind).ciphertext, "xyz");
  // ciphertext is absent too, but only the required field is reported.
  EXPECT_EQ(reason(head + R"(,"senderName":"S"})"), "missing field `at`");
  // Null stands for absence only in an optional field; in a required string it is a type error.
  EXPECT_EQ(reason(head + R"(,"senderName":null,"at":"t"})"), "invalid type: unit value, expected a string");
}

// Errors in the JSON text or the tag end with a line and column; errors in the fields of a known
// kind carry no position. A change to the reader that moves a check from one group to the other
// alters these strings.
TEST(WsEvent, FailuresGiveOneReason) {
  const std::string id = id_text();
  // Columns count from 1 and point at the last character consumed: in {"type":"Ping"} the value
  // fills columns 9 to 14, hence 14. For a repeated tag it is the end of the second key, column
  // 21. Fields are read in order and the first failure wins, so a bad vault followed by a second
  // vault gives "invalid length", not "duplicate field". In the array form the tag is not counted:
  // ["tunnel","p"] has length 1 of 2.
  const struct {
    std::string frame;
    std::string expected;
  } cases[] = {
      {R"({"type":"Ping"})",
       "unknown variant `Ping`, expected one of `change`, `job`, `chat`, `tunnel`, `vault`, `access`, "
       "`message`, `conversation`, `read`, `notify`, `mls`, `ping` at line 1 column 14"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type` at line 1 column 21"},
      {"null", "invalid type: null, expected internally tagged enum WsEvent at line 1 column 4"},
      {"\"ping\"", "invalid type: string \"ping\", expected internally tagged enum WsEvent at line 1 column 6"},
      {R"({"type":"ping"} {})", "trailing characters at line 1 column 17"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"({"type":"vault","vault":)" + id + R"(,"event":"Wipe"})",
       "unknown variant `Wipe`, expected one of `detached`, `removed`, `wipe`"},
      {R"({"type":"tunnel","peer":"p","state":"sideways"})",
       "unknown variant `sideways`, expected `up` or `down`"},
      {R"({"type":"tunnel","peer":1,"state":"up"})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"job","vault":)" + id + R"(,"run":)" + id + R"(,"name":"n","status":"cancelled"})",
       "unknown variant `cancelled`, expected one of `queued`, `running`, `ok`, `failed`, `over_budget`, "
       "`scope_violation`, `canceled`"},
      {R"({"type":"read","conversation":)" + id + "}", "missing field `upTo`"},
      {R"({"type":"change"})", "missing field `vault`"},
      {R"({"type":"vault","vault":)" + id + R"(,"vault":)" + id + R"(,"event":"wipe"})", "duplicate field `vault`"},
      {R"({"type":"vault","vault":"x","vault":)" + id + "}", "invalid length"},
      {R"({"type":"vault","vault":"01ARZ3NDEKTSV4RRFFQ69G5FAO","event":"wipe"})", "invalid character"},
      {R"(["tunnel","p"])", "invalid length 1, expected struct variant WsEvent::Tunnel with 2 elements"},
      {R"(["ping",1])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason(c.frame), c.expected) << c.frame;
}

TEST(WsEvent, NestsAtMost127Levels) {
  // The arrays sit under a key that the ping event ignores, which shows that the depth limit also
  // holds for values that are skipped.
  auto nested = [](int arrays) {
    return R"({"type":"ping","x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  // The frame's own object is one level, so 126 arrays make 127 levels and still read; one more
  // array makes 128 and is refused.
  EXPECT_EQ(reason(nested(126)), "read");
  EXPECT_NE(reason(nested(127)), "read");
}

TEST(WsEvent, ChangePayloadIsTheSharedChangeRecord) {
  // A whole "origin" member with its key, ready to be placed among the others.
  const std::string origin = R"("origin":{"device":")" + std::string("01arz3ndektsv4rrffq69g5fav") + "\"}";
  // Uses the looser spellings the reader takes: the op as a map with a null value, a space between
  // date and time, an offset other than Z, a device id in lower case and an unknown key with an
  // array value.
  auto event = WsEvent::deserialize(change_frame(R"({"rev":7,"op":{"put":null},"path":"a/b.md","hash":")" + kHash +
                                                 R"(","size":12,"at":"2026-01-02 03:04:05.5+02:00",)" + origin +
                                                 R"(,"isDir":[1]})"));
  ASSERT_TRUE(event) << event.error();
  const auto& change = std::get<WsEvent::Change>(event->kind).change;
  EXPECT_EQ(change.rev, 7u);
  EXPECT_EQ(change.op, contracts::ChangeOp::put);
  EXPECT_EQ(change.path, "a/b.md");
  EXPECT_FALSE(change.from_path);
  ASSERT_TRUE(change.hash);
  EXPECT_EQ(change.size, 12u);
  // 03:04:05.5 at +02:00 is 01:04:05.5 in UTC, and the fraction is written with three digits.
  EXPECT_EQ(nimbrel::codec::format_rfc3339(change.at), "2026-01-02T01:04:05.500Z");
  EXPECT_EQ(change.origin.kind(), contracts::ChangeOrigin::Kind::device);

  // An expected text of "read!" means that the record must be refused but the wording is left
  // open. A bad value is reported as soon as it is met, so the capital-letter hash wins over the
  // missing size, time and origin. For [1,"put","a"] the reported length is 5, not 3: positions 3
  // and 4, the old path and the hash, may be absent, and the first required element not found is
  // the size at index 5.
  const struct {
    std::string change;
    std::string expected;
  } cases[] = {
      {R"({"rev":1,"op":"put","path":"/etc/passwd","size":0,"at":"2026-01-01T00:00:00Z","origin":"local"})",
       "absolute path"},
      {R"({"rev":1,"op":"put","path":"../x","size":0,"at":"2026-01-01T00:00:00Z","origin":"local"})", "read!"},
      {R"({"rev":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"rev":1,"op":"PUT"})", "unknown variant `PUT`, expected one of `put`, `delete`, `rename`"},
      {R"({"Rev":1,"op":"put","path":"a","size":0,"at":"2026-01-01T00:00:00Z","origin":"local"})",
       "missing field `rev`"},
      {R"({"rev":1,"op":"put","path":"a","size":0,"at":"2026-01-01T00:00:00","origin":"local"})", "read!"},
      {R"({"rev":1,"op":"put","path":"a","size":0,"at":"2026-01-01T00:00:00Z","origin":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"rev":1,"op":"put","path":"a","hash":")" + std::string(64, 'A') + R"("})",
       "invalid hash: " + std::string(64, 'A')},
      {R"([1,"put","a"])", "invalid length 5, expected struct Change with 8 elements"},
      {R"([1,"put","a",null,null,0,"2026-01-01T00:00:00Z","local",9])",
       "invalid length 9, expected 8 elements in sequence"},
      {"7", "invalid type: integer `7`, expected struct Change"},
  };
  for (const auto& c : cases) {
    const std::string got = reason(change_frame(c.change));
    if (c.expected == "read!") {
      EXPECT_NE(got, "read") << c.change;  // refused, whatever the path or time reader's words
    } else {
      EXPECT_EQ(got, c.expected) << c.change;
    }
  }
}

TEST(ChatStep, ReadsEachKindByTextOrPosition) {
  const std::string id = id_text("01arz3ndektsv4rrffq69g5fav");
  // Returns a copy of the step. A failed read is recorded with EXPECT and gives an empty step,
  // because ASSERT cannot be used in a lambda that returns a value.
  auto step = [](const std::string& text) -> ChatStep {
    auto event = WsEvent::deserialize(chat_frame(text));
    EXPECT_TRUE(event) << text << ": " << (event ? "" : event.error());
    if (!event) return {};
    return std::get<WsEvent::Chat>(event->kind).step;
  };
  EXPECT_EQ(std::get<ChatStep::Text>(step(R"({"text":"","kind":"text"})").kind).text, "");
  // The kind may also be a number, counted from 0 in the order the error texts list the names, so
  // 0 is text. Keys that belong to other kinds, such as usage, are ignored here.
  EXPECT_EQ(std::get<ChatStep::Text>(step(R"({"kind":0,"text":"hi","message":1,"usage":null})").kind).text, "hi");
  EXPECT_EQ(std::get<ChatStep::Text>(step(R"(["text","hi"])").kind).text, "hi");
  // The arguments are required but may be any JSON, so null is a value of its own here; leaving
  // the key out is an error.
  EXPECT_TRUE(std::get<ChatStep::ToolCall>(step(R"({"kind":"toolCall","name":"n","arguments":null})").kind)
                  .arguments.is_null());
  EXPECT_EQ(std::get<ChatStep::ToolCall>(step(R"({"kind":"toolCall","name":"n","arguments":[1,{"a":2}]})").kind)
                .arguments,
            nlohmann::json::parse(R"([1,{"a":2}])"));
  // The path is sent as a, e and the combining accent U+0301, and must come back with the last two
  // joined into é, the bytes C3 A9. Without this, one file could have two different path strings.
  // The array ends before the anchor, which is then absent. The result is copied out because the
  // step is a temporary.
  const auto citation = std::get<ChatStep::Citation>(step(R"(["citation",)" + id + R"(,"a\u0065\u0301.md"])").kind);
  EXPECT_EQ(citation.vault.to_string(), kId);
  EXPECT_EQ(citation.path, "a\xc3\xa9.md");  // composed
  EXPECT_FALSE(citation.anchor);
  // Number 3 is confirm, after text, toolCall and citation. An empty path is accepted, and a null
  // target counts as absent.
  const auto confirm =
      std::get<ChatStep::Confirm>(step(R"({"kind":3,"id":"q","action":"rename","vault":)" + id +
                                       R"(,"path":"","to":null,"rewrites":3})")
                                      .kind);
  EXPECT_EQ(confirm.action, "rename");
  EXPECT_EQ(confirm.path, "");
  EXPECT_FALSE(confirm.to);
  EXPECT_EQ(confirm.rewrites, 3u);
  // The array stops after the path, so both optional elements behind it are absent.
  EXPECT_FALSE(std::get<ChatStep::Confirm>(step(R"(["confirm","q","move",)" + id + R"(,"p"])").kind).rewrites);
  // 4294967295 is the largest 32-bit unsigned value; the next number up is refused in the failure
  // table below.
  const auto done = std::get<ChatStep::Done>(
      step(R"({"kind":"done","usage":{"inputTokens":4294967295,"outputTokens":2,"costUsd":0}})").kind);
  EXPECT_EQ(done.usage.input_tokens, 4294967295u);
  // An empty optional never equals 0.0, so this also shows that a cost of zero is kept apart from
  // no cost.
  EXPECT_EQ(done.usage.cost_usd, 0.0);
  EXPECT_FALSE(std::get<ChatStep::Done>(step(R"({"kind":"done","usage":[10,2]})").kind).usage.cost_usd);
  EXPECT_EQ(std::get<ChatStep::Error>(step(R"({"kind":"error","message":"m"})").kind).message, "m");
  // Without the third field the flag reads as false. The extra parentheses keep the commas inside
  // the braces from splitting the macro's arguments.
  EXPECT_EQ(step(R"({"kind":"toolResult","name":"read_page"})").kind,
            (decltype(ChatStep::kind){ChatStep::ToolResult{"read_page", false, std::nullopt}}));
  EXPECT_EQ(step(R"(["toolResult","write_page",true,"refused"])").kind,
            (decltype(ChatStep::kind){ChatStep::ToolResult{"write_page", true, "refused"}}));
}

TEST(ChatStep, FailuresMakeTheEventUnreadable) {
  const std::string id = id_text();
  // The step's errors carry no line and column, not even those about its tag. The kind is settled
  // before the fields are judged, so an unknown kind is reported although a text of the wrong type
  // stands before it. Seven kinds make 6 the last valid index. 1.0 is refused as a token count
  // because it is written as a floating point number. For ["confirm","q","move",id] the length is
  // 3, the index of the missing path.
  const struct {
    std::string step;
    std::string expected;
  } cases[] = {
      {R"({"kind":"Text","text":"a"})",
       "unknown variant `Text`, expected one of `text`, `toolCall`, `citation`, `confirm`, `done`, `error`, "
       "`toolResult`"},
      {R"({"kind":7})", "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"kind":"text","kind":"text"})", "duplicate field `kind`"},
      {R"({"text":1,"kind":"nope"})",
       "unknown variant `nope`, expected one of `text`, `toolCall`, `citation`, `confirm`, `done`, `error`, "
       "`toolResult`"},
      {R"({"text":"a"})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum ChatStep"},
      {R"({"kind":"toolCall","name":"n"})", "missing field `arguments`"},
      {R"({"kind":"citation","vault":"01ARZ3NDEKTSV4RRFFQ69G5FA","path":"a"})", "invalid length"},
      {R"({"kind":"citation","vault":"01ARZ3NDEKTSV4RRFFQ69G5FAU","path":"a"})", "invalid character"},
      {R"({"kind":"confirm","action":"move","vault":)" + id + "}", "missing field `id`"},
      {R"({"kind":"confirm","id":"q","action":"move","vault":)" + id + R"(,"path":"/a"})", "absolute path"},
      {R"({"kind":"confirm","id":"q","action":"move","vault":)" + id + R"(,"path":"a","to":".git/x"})",
       "hidden segment: .git"},
      {R"({"kind":"confirm","id":"q","action":"move","vault":)" + id + R"(,"path":"a","rewrites":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"done","usage":{"inputTokens":4294967296,"outputTokens":1}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"done","usage":{"inputTokens":1.0,"outputTokens":1}})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"kind":"done","usage":{"inputTokens":1,"outputTokens":1,"costUsd":"0.1"}})",
       "invalid type: string \"0.1\", expected f64"},
      {R"({"kind":"done","usage":null})", "invalid type: unit value, expected struct Usage"},
      {R"({"kind":"done","usage":[10]})", "invalid length 1, expected struct Usage with 3 elements"},
      {R"({"kind":"done","usage":[1,2,3,4]})", "invalid length 4, expected 3 elements in sequence"},
      {R"(["error"])", "invalid length 0, expected struct variant ChatStep::Error with 1 element"},
      {R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["confirm","q","move",)" + id + "]", "invalid length 3, expected struct variant ChatStep::Confirm with 6 elements"},
  };
  // Each step goes through a whole event, so this also checks that the step's reason comes out of
  // the event reader unchanged.
  for (const auto& c : cases) EXPECT_EQ(reason(chat_frame(c.step)), c.expected) << c.step;
}

TEST(ChatStep, ReadsFromAParsedValue) {
  // The other tests reach the step reader through an event's text; this one hands it a JSON value
  // directly.
  auto step = ChatStep::deserialize(nlohmann::json::parse(R"({"kind":"error","message":"boom"})"));
  ASSERT_TRUE(step);
  EXPECT_EQ(std::get<ChatStep::Error>(step->kind).message, "boom");
  EXPECT_FALSE(ChatStep::deserialize(nlohmann::json(5)));
}

}  // namespace

namespace {

using nimbrel::syncclient::events::Usage;

// Reads a frame and writes it again as compact text. A frame that does not read fails the test and
// gives an empty string, so the caller's comparison still runs.
std::string written(const std::string& frame) {
  auto event = WsEvent::deserialize(frame);
  EXPECT_TRUE(event) << frame << ": " << (event ? "" : event.error());
  return event ? event->serialize().dump() : "";
}

TEST(WsEventWriter, KeysInByteOrderAndAbsentFieldsLeftOut) {
  const std::string id = id_text();
  const std::string up = std::string("\"") + kId + "\"";
  // Unknown keys are not kept, so an event does not carry them on when it is written again.
  EXPECT_EQ(written(R"({"type":"ping","x":1})"), R"({"type":"ping"})");
  // Open at the end, so that the same head serves with and without the ciphertext.
  const std::string notify = R"({"type":"notify","vault":)" + id + R"(,"conversation":)" + id + R"(,"message":)" +
                             id + R"(,"sender":"s","senderName":"S","kind":"message","at":"t")";
  EXPECT_EQ(written(notify + "}"), R"({"at":"t","conversation":)" + up + R"(,"kind":"message","message":)" + up +
                                       R"(,"sender":"s","senderName":"S","type":"notify","vault":)" + up + "}");
  // 27 characters reach just past the comma after the ciphertext, enough to show its place between
  // "at" and "conversation".
  EXPECT_EQ(written(notify + R"(,"ciphertext":"c"})").substr(0, 27), R"({"at":"t","ciphertext":"c",)");
  // Lower-case t and z are read but written as capitals. The record has no old path and no hash,
  // and neither key appears, not even as null.
  EXPECT_EQ(written(change_frame(R"({"rev":3,"op":"put","path":"a.md","size":5,"at":"2026-01-01t10:00:00.005z",)"
                                 R"("origin":{"job":"nightly"}})")),
            R"({"change":{"at":"2026-01-01T10:00:00.005Z","op":"put","origin":{"job":"nightly"},"path":"a.md",)"
            R"("rev":3,"size":5},"type":"change","vault":)" +
                up + "}");
  // An offset of +00:00 is written as Z, and a fraction that needs microseconds gets six digits
  // where the one above gets three.
  EXPECT_EQ(written(change_frame(R"({"rev":3,"op":"rename","path":"b","fromPath":"a","hash":")" + kHash +
                                 R"(","size":5,"at":"2026-01-01T10:00:00.000001+00:00","origin":"local"})")),
            R"({"change":{"at":"2026-01-01T10:00:00.000001Z","fromPath":"a","hash":")" + kHash +
                R"(","op":"rename","origin":"local","path":"b","rev":3,"size":5},"type":"change","vault":)" + up + "}");
  // The key order also holds inside the step, and the absent target and rewrites are left out.
  EXPECT_EQ(written(chat_frame(R"({"kind":"confirm","id":"q","action":"move","vault":)" + id + R"(,"path":"p"})")),
            R"({"conversation":)" + up + R"(,"step":{"action":"move","id":"q","kind":"confirm","path":"p","vault":)" +
                up + R"(},"type":"chat"})");
}

TEST(WsEventWriter, IdentifiersAndCosts) {
  std::array<std::uint8_t, 16> bytes{};
  WsEvent zero{WsEvent::Read{nimbrel::codec::Ulid::from_bytes(bytes), {}}};
  // 26 characters of 5 bits have room for 130 bits and an id has 128, so the first character
  // carries only 3. With every bit set it is 7, followed by 25 times Z.
  bytes.fill(0xff);
  zero.kind = WsEvent::Read{nimbrel::codec::Ulid::from_bytes(bytes), {}};
  EXPECT_EQ(zero.serialize()["conversation"], "7" + std::string(25, 'Z'));
  // The second id was value-initialised, which gives the id of all zero bits.
  EXPECT_EQ(zero.serialize()["upTo"], std::string(26, '0'));

  const auto usage = [](std::optional<double> cost) { return Usage{10, 2, cost}.serialize(); };
  EXPECT_EQ(usage(std::nullopt).dump(), R"({"inputTokens":10,"outputTokens":2})");
  EXPECT_EQ(usage(1.5).dump(), R"({"costUsd":1.5,"inputTokens":10,"outputTokens":2})");
  // JSON has no number for infinity, so looking up the cost gives null instead of a number.
  EXPECT_TRUE(usage(HUGE_VAL)["costUsd"].is_null());
}

TEST(WsEventWriter, WhatIsWrittenReadsBackTheSame) {
  const std::string id = id_text();
  // The last frame has nine fractional digits, so the time must keep its nanoseconds through
  // reading and writing to compare equal.
  const std::string frames[] = {
      R"({"type":"job","vault":)" + id + R"(,"run":)" + id + R"(,"name":"n","status":"canceled"})",
      R"({"type":"tunnel","peer":"p","state":"down"})",
      R"({"type":"access","vault":)" + id + R"(,"event":"revoked"})",
      R"({"type":"message","vault":)" + id + R"(,"conversation":)" + id + R"(,"id":)" + id + R"(,"change":"delete"})",
      R"({"type":"conversation","vault":)" + id + R"(,"conversation":)" + id + R"(,"change":"renamed"})",
      R"({"type":"mls","vault":)" + id + R"(,"conversation":)" + id + R"(,"pending":"add"})",
      chat_frame(R"({"kind":"toolCall","name":"n","arguments":{"b":[1,null]}})"),
      chat_frame(R"({"kind":"citation","vault":)" + id + R"(,"path":"a/b","anchor":"h"})"),
      chat_frame(R"({"kind":"confirm","id":"q","action":"move","vault":)" + id + R"(,"path":"a","to":"b","rewrites":2})"),
      chat_frame(R"({"kind":"done","usage":{"inputTokens":1,"outputTokens":2,"costUsd":0.25}})"),
      chat_frame(R"({"kind":"error","message":"m"})"),
      change_frame(R"({"rev":1,"op":"delete","path":"x","size":0,"at":"2026-01-01T00:00:00.123456789Z","origin":{"peer":)" +
                   id + "}}"),
  };
  for (const auto& frame : frames) {
    auto first = WsEvent::deserialize(frame);
    ASSERT_TRUE(first) << frame << ": " << first.error();
    // Goes through text and not just the JSON value, so the escaping and number formatting of the
    // dump are covered as well. The events are compared, not the strings, because key order and
    // absent fields may differ from the frame.
    auto again = WsEvent::deserialize(first->serialize().dump());
    ASSERT_TRUE(again) << frame << ": " << again.error();
    EXPECT_EQ(*again, *first) << frame;
  }
}

}  // namespace
