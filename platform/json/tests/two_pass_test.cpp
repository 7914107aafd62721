// A tagged-event reader built from the kit: a first pass over the text finds the tag and
// keeps the other members whole; a second pass reads them as the tagged kind's record, in
// document order, without positions, wording null as "unit value".
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/tagged.h"

namespace {

namespace json = nimbrel::json;
using nimbrel::Result;
using nimbrel::fail;

enum class SwitchState : std::uint8_t { up, down };
// The names are paired with the enumerators by position alone, so the two lists must keep the same
// order: index 0 is up, 1 is down.
constexpr std::array<std::string_view, 2> switch_state_names{"up", "down"};
constexpr auto json_enum(json::tag_t<SwitchState>) {
  return json::enumeration<SwitchState>(switch_state_names);
}

struct SwitchEvent {
  std::string peer;
  SwitchState state = SwitchState::up;
};
// The order of the fields is also their order in the array form, where ["switch", "p", "up"] fills
// peer and then state. The quoted name appears in failures about length.
constexpr auto json_record(json::tag_t<SwitchEvent>) {
  return json::variant_record("Event::Switch", json::required("peer", &SwitchEvent::peer),
                              json::required("state", &SwitchEvent::state));
}

struct Ping {};
// With no member pointer to deduce the record from, the type is named outright.
constexpr auto json_record(json::tag_t<Ping>) { return json::variant_record<Ping>("Event::Ping"); }

using Event = std::variant<SwitchEvent, Ping>;
// Must keep the order of the alternatives in Event: a kind's index picks the alternative, and a
// numbered tag is that same index.
constexpr std::array<std::string_view, 2> kinds{"switch", "ping"};

constexpr json::Tagging tagging{"type", "Event", kinds};

// The order of the steps decides which failure is seen. The end of the text is checked between the
// passes, so {"type": "switch"} followed by {} fails for its trailing characters and not for the
// missing peer.
Result<Event, json::Error> read_event(std::string_view text, const json::Tagging& how = tagging) {
  json::Reader reader = json::Reader::from_text(text);
  auto parts = json::split_tagged(reader, how);
  if (!parts) return fail(parts.error());
  if (auto end = reader.finish(); !end) return fail(end.error());
  // The parts are given up to the second pass, which no longer has the reader and so has no
  // positions to report.
  return json::read_alternative<Event>(std::move(*parts));
}

// The peer is printed between single spaces, so an empty one shows as two spaces in a row: "switch
// down".
std::string event_outcome(std::string_view text, const json::Tagging& how = tagging) {
  const auto event = read_event(text, how);
  if (!event) return event.error().message();
  if (const auto* switched = std::get_if<SwitchEvent>(&*event)) {
    return "switch " + switched->peer + " " + std::string(json::enum_name(switched->state));
  }
  return "ping";
}

// Lengths in the array form leave out the tag: ["switch", "p", "up", 1, 2] is reported as length 4
// against 2 expected. In the object form unknown members are skipped, and a repeated state is met
// before the wrong peer that follows it.
TEST(TwoPass, TagAnywhereAndKindFieldsInDocumentOrder) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"type": "ping"})", "ping"},
      {R"({"type": "ping", "x": [1, {"a": null}], "y": {"z": []}})", "ping"},
      {R"({"type": "switch", "peer": "", "state": "down"})", "switch  down"},
      {R"({"peer": "p", "state": "up", "type": "switch"})", "switch p up"},
      {R"({"type": "switch", "peer": "p", "state": {"up": {}}})", "switch p up"},
      {R"({"type": "switch", "peer": "p", "state": {"up": null}, "extra": 1})", "switch p up"},
      // First-pass failures carry positions.
      {R"({"type": "Ping"})",
       "unknown variant `Ping`, expected `switch` or `ping` at line 1 column 15"},
      {R"({"type": 5})", "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
      {R"({"type": null})", "invalid type: null, expected variant identifier at line 1 column 13"},
      {R"({"type": "ping", "type": "ping"})", "duplicate field `type` at line 1 column 23"},
      {R"({"peer": "p"})", "missing field `type` at line 1 column 13"},
      {R"(null)", "invalid type: null, expected internally tagged enum Event at line 1 column 4"},
      {R"({"type": "switch"} {})", "trailing characters at line 1 column 20"},
      {"{\"type\": \"switch\"}\n \n", "missing field `peer`"},
      // A syntax error anywhere in the text comes before any second-pass failure.
      {R"({"type": "switch", "peer": 1, )", "EOF while parsing a value at line 1 column 30"},
      // Second-pass failures carry none, and word null as "unit value".
      {R"({"type": "switch", "peer": null, "state": "up"})",
       "invalid type: unit value, expected a string"},
      {R"({"type": "switch", "state": "up", "state": "up", "peer": 1})", "duplicate field `state`"},
      {R"({"type": "switch", "state": "Up"})", "unknown variant `Up`, expected `up` or `down`"},
      {R"({"type": "switch", "state": {"up": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"type": "switch", "state": {"up": null, "down": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type": "switch", "state": null})",
       "invalid type: unit value, expected string or map"},
      // Array form.
      {R"(["switch", "p", "up"])", "switch p up"},
      {R"(["ping"])", "ping"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"(["switch", "p"])",
       "invalid length 1, expected struct variant Event::Switch with 2 elements"},
      {R"(["ping", 1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["switch", "p", "up", 1, 2])", "invalid length 4, expected 2 elements in sequence"},
      {R"(["switch", "p", "up", 1)", "EOF while parsing a list at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_outcome(c.input), c.expected) << c.input;
}

TEST(TwoPass, NumberedTagsTakePositions) {
  // The last argument lets the tag be an index into kinds, so 1 is ping, and the bound in the
  // failure, i < 2, is the number of kinds.
  constexpr json::Tagging numbered{"type", "Event", kinds, true};
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"type": 1})", "ping"},
      {R"([0, "p", "down"])", "switch p down"},
      {R"({"type": 2})", "invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 10"},
      {R"({"type": -1})", "invalid type: integer `-1`, expected variant identifier at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_outcome(c.input, numbered), c.expected) << c.input;
  // Without that setting the same text is refused as the wrong type, so numbers are not taken by
  // default.
  EXPECT_EQ(event_outcome(R"({"type": 1})"),
            "invalid type: integer `1`, expected variant identifier at line 1 column 10");
}

// The one pass takes an object whose tag leads and reads as the two passes would; anything
// else is left to them.
TEST(TwoPass, TagFirstInOnePass) {
  const auto one_pass = [](std::string_view text) -> std::string {
    json::Reader reader = json::Reader::from_text(text);
    const auto event = json::read_tag_first<Event>(reader, tagging);
    // Trailing text counts as left too, and the end is checked just when an event was read; after
    // a failed attempt the reader's place means nothing here.
    if (!event || !reader.finish()) return "left";
    if (const auto* switched = std::get_if<SwitchEvent>(&*event)) {
      return "switch " + switched->peer + " " + std::string(json::enum_name(switched->state));
    }
    return "ping";
  };
  // The rows that are left each break one condition: the tag comes later, is repeated, names no
  // kind, a field is missing, text follows, or the document is an array. The reason is not given,
  // as the two passes find it.
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"type": "switch", "peer": "p", "state": "down", "x": [1]})", "switch p down"},
      {R"({"type": "ping", "x": {"type": 1}})", "ping"},
      {R"({"peer": "p", "type": "switch", "state": "up"})", "left"},
      {R"({"type": "switch", "peer": "p", "state": "up", "type": "switch"})", "left"},
      {R"({"type": "Switch", "peer": "p", "state": "up"})", "left"},
      {R"({"type": "switch", "peer": "p"})", "left"},
      {R"({"type": "switch", "peer": "p", "state": "up"} 1)", "left"},
      {R"(["switch", "p", "up"])", "left"},
      // An empty object as a unit value is taken by the second pass only.
      {R"({"type": "switch", "peer": "p", "state": {"up": {}}})", "left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one_pass(c.input), c.expected) << c.input;
    // Where the one pass reads, the two read the same.
    if (std::string_view(c.expected) != "left") {
      // Read from the text afresh, with its own reader, so the two ways are compared on equal
      // terms.
      EXPECT_EQ(event_outcome(c.input), c.expected) << c.input;
    }
  }
  EXPECT_EQ(event_outcome(R"({"type": "switch", "peer": "p", "state": {"up": {}}})"), "switch p up");
}

// Joins write_tagged to to_text, which takes a codec; the tagging used is the one the reader has,
// so what is written can be read back.
struct EventCodec {
  void encode(const Event& event, json::Output& out) const { json::write_tagged(out, tagging, event); }
};

TEST(TwoPass, WrittenWithTheTagFirst) {
  const auto text = [](const Event& event) {
    return *json::to_text(event, EventCodec{}, {json::Layout::compact});
  };
  // The fields follow the tag in the order the record declares them, which is also the layout the
  // one pass can take.
  EXPECT_EQ(text(SwitchEvent{"p", SwitchState::down}), R"({"type":"switch","peer":"p","state":"down"})");
  EXPECT_EQ(text(Ping{}), R"({"type":"ping"})");
  // The temporary text lasts until the whole expression is done, and the event keeps its peer in a
  // string of its own. Index 0 is SwitchEvent.
  EXPECT_EQ(read_event(text(SwitchEvent{"q", SwitchState::up})).value().index(), 0u);
}

// Pins the singular: a record of one field says "1 element", where the two-field record above says
// "2 elements".
TEST(TwoPass, OneElementInSequence) {
  json::Reader reader = json::Reader::from_fragment(
      json::Fragment::array({json::Fragment(), json::Fragment(), json::Fragment()}));
  // The record is described on the spot and its decode called directly, so this local type needs
  // no json_record overload.
  struct One {
    std::optional<std::string> a;
  };
  constexpr auto spec = json::record("One", json::optional("a", &One::a));
  EXPECT_EQ(spec.decode(reader).error().reason, "invalid length 3, expected 1 element in sequence");
}

}  // namespace
