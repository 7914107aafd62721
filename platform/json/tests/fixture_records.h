/*
 * Declares plain structs and enums together with the constexpr functions that tell the JSON kit
 * how to read and write them. A json_record overload ties each key to a member pointer and a rule
 * for absence, and a json_enum overload ties enumerators to a table of names. Records build on one
 * another: Settings holds Pair, Style and Code values, and Style holds both enums. The tests send
 * these types through from_text, from_value, to_text and to_value, and compare whole records with
 * the defaulted operators.
 */
#pragma once
// Small records declared with the kit, one for each of its rules; the application's records
// are tested beside their declarations.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"

namespace fixture {

namespace json = nimbrel::json;

// Two required strings.
struct Pair {
  std::string left;
  std::string right;
  friend bool operator==(const Pair&, const Pair&) = default;
};
// The tag argument selects the overload by type, so no Pair has to exist. Fields are written in
// the order listed here, not in byte order of their keys.
constexpr auto json_record(json::tag_t<Pair>) {
  return json::record("Pair", json::required("left", &Pair::left),
                      json::required("right", &Pair::right));
}

// Integer words, lists and optional values.
struct Sizes {
  std::string name;
  std::optional<std::uint64_t> big;
  std::optional<std::uint32_t> mid;
  std::optional<std::uint16_t> small;
  // std::size_t can be the same type as std::uint64_t, so the member type alone could not select a
  // separate decoder; the declaration below therefore names as_usize.
  std::optional<std::size_t> count;
  std::optional<std::vector<std::string>> words;
  friend bool operator==(const Sizes&, const Sizes&) = default;
};
constexpr auto json_record(json::tag_t<Sizes>) {
  return json::record("Sizes", json::required("name", &Sizes::name),
                      json::optional("big", &Sizes::big), json::optional("mid", &Sizes::mid),
                      json::optional("small", &Sizes::small),
                      json::optional("count", &Sizes::count, json::as_usize),
                      json::optional("words", &Sizes::words));
}

// A required field after defaulted ones; values of any kind.
struct Padded {
  std::string first;
  std::string text;
  std::vector<nlohmann::json> values;
  // Still required although the two fields before it may be missing: `{"first": "a", "last": "b"}`
  // is complete, `{"first": "a"}` is not.
  std::string last;
  friend bool operator==(const Padded&, const Padded&) = default;
};
constexpr auto json_record(json::tag_t<Padded>) {
  return json::record("Padded", json::required("first", &Padded::first),
                      json::defaulted("text", &Padded::text),
                      json::defaulted("values", &Padded::values),
                      json::required("last", &Padded::last));
}

struct Empty {};
// There is no member pointer to deduce the type from, so it is spelled out as record<Empty>.
constexpr auto json_record(json::tag_t<Empty>) { return json::record<Empty>("Empty"); }

enum class Shade : std::uint8_t { light, dark };
// Names pair with enumerators by position: light is 0 and reads "light". A new enumerator needs
// its name at the same place, and the array size must grow with it; too few initialisers would
// still compile and leave an empty name.
inline constexpr std::array<std::string_view, 2> shade_names{"light", "dark"};
constexpr auto json_enum(json::tag_t<Shade>) { return json::enumeration<Shade>(shade_names); }

enum class Size : std::uint8_t { small, medium, large };
inline constexpr std::array<std::string_view, 3> size_names{"small", "medium", "large"};
constexpr auto json_enum(json::tag_t<Size>) { return json::enumeration<Size>(size_names); }

struct Style {
  Shade shade = Shade::light;
  // The default is medium, not the first enumerator, so a default Style differs from a zeroed one.
  // A default record is written with "size":"medium".
  Size size = Size::medium;
  friend bool operator==(const Style&, const Style&) = default;
};
constexpr auto json_record(json::tag_t<Style>) {
  return json::record("Style", json::defaulted("shade", &Style::shade),
                      json::defaulted("size", &Style::size));
}

// A record that nests itself names its decoder: its own declaration is still being read.
struct Node {
  std::string name;
  // std::vector accepts an incomplete element type here, which is what lets Node contain itself by
  // value.
  std::vector<Node> children;
  friend bool operator==(const Node&, const Node&) = default;
};
constexpr auto json_record(json::tag_t<Node>) {
  return json::record("Node", json::required("name", &Node::name),
                      json::defaulted("children", &Node::children,
                                      json::list_of(json::as_record<Node>)));
}

// A 4-character code of capital letters: a key or string that is checked on reading, and
// written back through format().
struct Code {
  std::string letters;
  // The ordering lets Code be a std::map key and also brings a defaulted equality. Flags are
  // therefore written sorted by letters, AAAA before BBBB.
  friend auto operator<=>(const Code&, const Code&) = default;
};
struct CodeFromText {
  nimbrel::Result<Code, std::string> operator()(std::string_view text) const {
    // Length is checked first and counts bytes: "abc" fails as invalid length, while "ABCd" passes
    // this line and fails on its last character.
    if (text.size() != 4) return nimbrel::fail(std::string("invalid length"));
    for (char c : text) {
      if (c < 'A' || c > 'Z') return nimbrel::fail(std::string("invalid character"));
    }
    return Code{std::string(text)};
  }
  nimbrel::Result<std::string, std::string> format(const Code& code) const {
    // A default-constructed Code has no letters and no text form. Writing a record that holds one
    // as a key fails with this reason.
    if (code.letters.empty()) return nimbrel::fail(std::string("no code"));
    return code.letters;
  }
};
// For a Code that stands as a value. Where it is a map key, as in Settings, CodeFromText goes to
// map_of directly.
inline constexpr auto as_code = json::string_then(CodeFromText{});

// A settings-file-like top level: object form only, every key defaulted, unknown keys kept.
struct Settings {
  bool enabled = false;
  std::string title = "untitled";
  std::uint32_t width = 16;
  std::optional<std::string> label;  // written as null when none
  std::vector<Pair> pairs;
  std::map<std::string, Pair> named;
  std::map<Code, bool> flags;
  std::optional<Style> style;
  bool shown = true;  // left out while true
  std::vector<std::string> notes;  // left out while empty
  Style defaults;
  // Receives the keys that match no declared field. They are written after the declared ones, in
  // key order, and an entry that bears a field's name is skipped so that no key appears twice.
  std::map<std::string, nlohmann::json> extra;
  friend bool operator==(const Settings&, const Settings&) = default;
};
// Absence is handled per field: an empty label is written as null, an empty style is left out, and
// shown and notes are left out while they equal the record's own default. For shown that default
// is true, so false is what gets written.
constexpr auto json_record(json::tag_t<Settings>) {
  return json::record("Settings", json::defaulted("enabled", &Settings::enabled),
                      json::defaulted("title", &Settings::title),
                      json::defaulted("width", &Settings::width),
                      json::optional("label", &Settings::label).null_if_absent(),
                      json::defaulted("pairs", &Settings::pairs),
                      json::defaulted("named", &Settings::named),
                      json::defaulted("flags", &Settings::flags,
                                      json::map_of(CodeFromText{}, json::as_bool)),
                      json::optional("style", &Settings::style),
                      json::defaulted("shown", &Settings::shown).omit_if_default(),
                      json::defaulted("notes", &Settings::notes).omit_if_default(),
                      json::defaulted("defaults", &Settings::defaults))
      .keep_unknown(&Settings::extra)
      .object_only();
}

}  // namespace fixture
