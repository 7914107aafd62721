#pragma once
// The one reader and writer of the content-line syntax that .ics and .vcf files share.
// A parsed property keeps the physical lines it came from and is written back from them
// alone, so an edit leaves every untouched line as it was; change a parsed property by
// replacing it (set_property), never by editing its fields.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ical/line_error.h"
#include "platform/base/ascii.h"
#include "platform/base/result.h"

namespace nimbrel::ical {

struct Parameter {
  std::string name;                 // ASCII upper case
  std::vector<std::string> values;  // without surrounding quotes, otherwise as read

  friend bool operator==(const Parameter&, const Parameter&) = default;
};

struct Property {
  std::string name;  // ASCII upper case
  std::optional<std::string> group;
  std::vector<Parameter> parameters;
  std::string value;  // as read: not trimmed, still escaped
  // The physical lines without their line ends; continuation lines keep their leading
  // blank. Present on parsed properties only.
  std::optional<std::vector<std::string>> raw_lines;

  // A property without parameters, group or raw lines; the name is upper-cased, the
  // value kept as given (escape TEXT values first).
  static Property create(std::string_view name, std::string value);

  // Appends a parameter with one value; the name is upper-cased.
  Property& with_param(std::string_view name, std::string value) &;
  Property&& with_param(std::string_view name, std::string value) &&;

  friend bool operator==(const Property&, const Property&) = default;
};

struct Component {
  std::string name;
  std::vector<Property> properties;
  std::vector<Component> components;

  static Component create(std::string_view name);

  friend bool operator==(const Component&, const Component&) = default;
};

// Components nested deeper than this are refused, so that no tree is deep enough for the
// recursive writer, walkers and destructor to exhaust the stack.
inline constexpr std::size_t max_component_depth = 16;

// The top-level components of a text, or the first syntax error. The bytes are unfolded
// before they are decoded (a fold may fall inside a character); an unfolded line that is not
// UTF-8 reads with U+FFFD for its ill-formed bytes.
Result<std::vector<Component>, LineError> parse_content_lines(std::string_view text);

// Whether every unfolded line of the bytes is UTF-8.
bool is_unfolded_utf8(std::string_view text);

// Appends the component tree with CR LF line ends, folding generated lines at 75 octets.
void write_component(const Component& component, std::string& out);
std::string write_calendar(const Component& component);

std::string escape_text(std::string_view text);
std::string unescape_text(std::string_view text);

// The pieces between unescaped separators, escapes kept; at least one piece.
std::vector<std::string> split_text_list(std::string_view text, char separator);

// Puts the property in place of the first of the same name (exact), dropping later ones;
// appends it when there is none.
void set_property(Component& component, Property property);
// Removes every property of that name, ignoring ASCII case.
void remove_property(Component& component, std::string_view name);

// The first property of that name, ignoring ASCII case.
const Property* find_property(std::span<const Property> properties, std::string_view name);
// The unescaped value of that same property.
std::optional<std::string> property_text(std::span<const Property> properties,
                                         std::string_view name);

}  // namespace nimbrel::ical
