/*
 * Reads iCalendar text into a tree of components and writes such a tree back. Parsing joins folded
 * physical lines into logical ones, splits each into name, parameters and value, and nests them by
 * BEGIN and END. Each parsed property keeps its physical lines, which the writer repeats as they
 * were, while a property built in code is assembled and folded anew. Values stay escaped in the
 * tree, so callers go through the text helpers at the end to escape, split or unescape them.
 */
#include "libs/ical/content_lines.h"
#include "platform/base/ascii.h"

#include <algorithm>

#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::ical {
namespace {

// One unfolded line beside the physical lines it came from. The raw pieces keep their leading
// space or tab but not their line ends, so "SUMMARY:ab" and " cd" give the text "SUMMARY:abcd" and
// two raw entries.
struct LogicalLine {
  std::string text;
  std::vector<std::string> raw;
};

// The first 40 characters of a line, as the parser's messages quote it.
std::string quote_line(std::string_view line) {
  std::size_t pos = 0;
  // Advances by whole characters so that the quoted text never ends inside a multi-byte one.
  for (int n = 0; n < 40 && pos < line.size(); ++n) pos += unicode::decode_utf8_char(line, pos).length;
  return std::string(line.substr(0, pos));
}

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Unfolds the bytes as they are: a writer that folds at 75 octets may split a character
// across two physical lines, so only the unfolded line can be decoded.
std::vector<LogicalLine> unfold_bytes(std::string_view text) {
  // A byte order mark left in place would become part of the first property name and fail the name
  // check.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<LogicalLine> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view physical = text.substr(pos, end - pos);
    pos = end;
    // CRLF, a lone LF and a lone CR each end a line; only the pair takes two bytes.
    if (pos < text.size()) pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    // Empty physical lines vanish here, so one standing between a line and its continuation does
    // not break the fold.
    if (physical.empty()) continue;
    // Exactly one leading space or tab marks the fold and is dropped; further blanks belong to the
    // text. With no earlier line to join, the line stands on its own.
    if ((physical[0] == ' ' || physical[0] == '\t') && !lines.empty()) {
      lines.back().text.append(physical.substr(1));
      lines.back().raw.emplace_back(physical);
    } else {
      lines.push_back({std::string(physical), {std::string(physical)}});
    }
  }
  return lines;
}

// The logical lines with text that is UTF-8: a line that is not, even unfolded, is read with
// U+FFFD in place of its ill-formed bytes, and so written back if it is kept.
std::vector<LogicalLine> unfold(std::string_view text) {
  std::vector<LogicalLine> lines = unfold_bytes(text);
  for (LogicalLine& line : lines) {
    // A valid line keeps its raw pieces untouched, even where a fold cuts a character in two.
    if (unicode::is_valid_utf8(line.text)) continue;
    line.text = unicode::decode_utf8_lossy(line.text);
    for (std::string& raw : line.raw) raw = unicode::decode_utf8_lossy(raw);
  }
  return lines;
}

Result<Property, LineError> split_line(LogicalLine&& line) {
  const std::string_view text = line.text;
  // npos is the largest value, so the minimum picks whichever delimiter exists and is npos only
  // when both are absent.
  const std::size_t name_end = std::min(text.find(':'), text.find(';'));
  if (name_end == std::string_view::npos) return fail(LineError::syntax("no ':' in line " + quote_line(text)));
  if (name_end == 0) return fail(LineError::syntax("empty name in " + quote_line(text)));
  Property property;
  std::string_view name = text.substr(0, name_end);
  // Everything before the last dot is the group: "item1.X-NOTE" gives group "item1" and name
  // "X-NOTE".
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
    property.group = std::string(name.substr(0, dot));
    name = name.substr(dot + 1);
  }
  if (!std::all_of(name.begin(), name.end(), is_name_char))
    return fail(LineError::syntax("bad property name " + std::string(name)));
  property.name = ascii_upper(name);

  std::size_t pos = name_end;
  // Each pass starts on a ';' and reads one parameter with its comma-separated values. From
  // "X;A=\"p:q\";B=1,2:v" come A with the value p:q, B with 1 and 2, and then the property value
  // v.
  while (pos < text.size() && text[pos] == ';') {
    const std::size_t eq = text.find('=', pos + 1);
    if (eq == std::string_view::npos) return fail(LineError::syntax("parameter without '=' in " + quote_line(text)));
    Parameter parameter{ascii_upper(text.substr(pos + 1, eq - pos - 1)), {}};
    pos = eq + 1;
    while (true) {
      // Inside quotes the characters ',', ':' and ';' are plain text. The quotes themselves are
      // not stored; write_property puts them back where needs_quotes asks for them.
      if (pos < text.size() && text[pos] == '"') {
        const std::size_t close = text.find('"', pos + 1);
        if (close == std::string_view::npos) return fail(LineError::syntax("unclosed quote in " + quote_line(text)));
        parameter.values.emplace_back(text.substr(pos + 1, close - pos - 1));
        pos = close + 1;
      } else {
        std::size_t end = text.find_first_of(",:;", pos);
        if (end == std::string_view::npos) end = text.size();
        parameter.values.emplace_back(text.substr(pos, end - pos));
        pos = end;
      }
      if (pos < text.size() && text[pos] == ',') {
        ++pos;
        continue;
      }
      break;
    }
    property.parameters.push_back(std::move(parameter));
  }
  // Also rejects stray text after a closing quote, since the parameter loop stops at it without
  // reaching a colon.
  if (pos >= text.size() || text[pos] != ':') return fail(LineError::syntax("no ':' in line " + quote_line(text)));
  property.value = std::string(text.substr(pos + 1));
  // Only the raw pieces are moved out, since the view used above still points into the line's
  // text.
  property.raw_lines = std::move(line.raw);
  return property;
}

bool needs_quotes(std::string_view value) { return value.find_first_of(",:;") != std::string_view::npos; }

// Appends a generated logical line folded at 75 octets, a multi-octet character never split.
void append_folded(std::string& out, std::string_view line) {
  // Counts octets of the current physical line, including the space that opens a continuation. An
  // ASCII line of 100 octets is written as 75, then a space and the other 25.
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t n = unicode::decode_utf8_char(line, pos).length;
    if (count + n > 75) {
      out += "\r\n ";
      count = 1;
    }
    out.append(line.substr(pos, n));
    count += n;
    pos += n;
  }
  out += "\r\n";
}

void write_property(const Property& property, std::string& out) {
  // Raw lines win over the other fields: changing the value or parameters of a parsed property has
  // no effect on the output while they are set.
  if (property.raw_lines) {
    for (const auto& raw : *property.raw_lines) {
      out += raw;
      out += "\r\n";
    }
    return;
  }
  std::string line;
  if (property.group) {
    line += *property.group;
    line += '.';
  }
  line += property.name;
  for (const auto& parameter : property.parameters) {
    line += ';';
    line += parameter.name;
    line += '=';
    for (std::size_t i = 0; i < parameter.values.size(); ++i) {
      if (i > 0) line += ',';
      const auto& value = parameter.values[i];
      if (needs_quotes(value)) {
        line += '"';
        line += value;
        line += '"';
      } else {
        line += value;
      }
    }
  }
  line += ':';
  line += property.value;
  append_folded(out, line);
}

}  // namespace

Property Property::create(std::string_view name, std::string value) {
  Property property;
  property.name = ascii_upper(name);
  property.value = std::move(value);
  return property;
}

Property& Property::with_param(std::string_view name, std::string value) & {
  parameters.push_back({ascii_upper(name), {std::move(value)}});
  return *this;
}

Property&& Property::with_param(std::string_view name, std::string value) && {
  // Inside the body the object is an lvalue, so this calls the overload above rather than itself.
  // Returning an rvalue lets a chain on a temporary be moved into place.
  return std::move(with_param(name, std::move(value)));
}

Component Component::create(std::string_view name) { return Component{ascii_upper(name), {}, {}}; }

// Tests unfolded lines, so a character split by a fold still counts as valid; text without lines
// passes too.
bool is_unfolded_utf8(std::string_view text) {
  return std::ranges::all_of(unfold_bytes(text), [](const LogicalLine& line) { return unicode::is_valid_utf8(line.text); });
}

// The stack holds the components still open, innermost last. BEGIN pushes, END moves the finished
// component into its parent or the top list, and other properties go to the innermost one. The
// first error ends the parse with no partial result.
Result<std::vector<Component>, LineError> parse_content_lines(std::string_view text) {
  std::vector<Component> top;
  std::vector<Component> stack;
  for (auto& line : unfold(text)) {
    if (unicode::trim(line.text).empty()) continue;
    auto property = split_line(std::move(line));
    if (!property) return fail(std::move(property.error()));
    if (property->name == "BEGIN") {
      std::string name = ascii_upper(unicode::trim(property->value));
      if (name.empty()) return fail(LineError::syntax("BEGIN without a name"));
      // The limit also bounds how deep write_component recurses on a parsed tree.
      if (stack.size() >= max_component_depth) return fail(LineError::syntax("BEGIN:" + name + " nested too deeply"));
      stack.push_back(Component{std::move(name), {}, {}});
    } else if (property->name == "END") {
      std::string name = ascii_upper(unicode::trim(property->value));
      if (stack.empty()) return fail(LineError::syntax("END:" + name + " without BEGIN"));
      Component closed = std::move(stack.back());
      stack.pop_back();
      if (closed.name != name) return fail(LineError::syntax("END:" + name + " closes BEGIN:" + closed.name));
      (stack.empty() ? top : stack.back().components).push_back(std::move(closed));
    } else {
      if (stack.empty()) return fail(LineError::syntax("property " + property->name + " outside a component"));
      stack.back().properties.push_back(std::move(*property));
    }
  }
  if (!stack.empty()) return fail(LineError::syntax("BEGIN:" + stack.back().name + " is never closed"));
  if (top.empty()) return fail(LineError::syntax("no component"));
  return top;
}

// Properties are written before child components, so a property that followed a child in the
// source moves ahead of it.
void write_component(const Component& component, std::string& out) {
  out += "BEGIN:";
  out += component.name;
  out += "\r\n";
  for (const auto& property : component.properties) write_property(property, out);
  for (const auto& child : component.components) write_component(child, out);
  out += "END:";
  out += component.name;
  out += "\r\n";
}

std::string write_calendar(const Component& component) {
  std::string out;
  write_component(component, out);
  return out;
}

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      // Dropping CR makes a CRLF in the text come out as a single escaped newline.
      case '\r': break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Consumes the backslash together with its follower, so an escaped backslash before an n stays
    // a backslash and an n. A lone backslash at the end is kept.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out += (next == 'n' || next == 'N') ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits at unescaped separators and leaves the escapes in the pieces, to be unescaped afterwards:
// "a\,b,c" gives "a\,b" and "c". Empty text gives one empty piece.
std::vector<std::string> split_text_list(std::string_view text, char separator) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      pieces.back() += '\\';
      if (i + 1 < text.size()) pieces.back() += text[++i];
    } else if (text[i] == separator) {
      pieces.emplace_back();
    } else {
      pieces.back() += text[i];
    }
  }
  return pieces;
}

// Replaces the first property of that name where it stands and drops later duplicates, or appends
// when there is none. Names are compared exactly here, which suits the upper-case names that
// parsing and create produce.
void set_property(Component& component, Property property) {
  auto& list = component.properties;
  auto first = std::find_if(list.begin(), list.end(), [&](const Property& p) { return p.name == property.name; });
  if (first == list.end()) {
    list.push_back(std::move(property));
    return;
  }
  // Copied because the move below empties the property whose name the removal still needs.
  const std::string name = property.name;
  *first = std::move(property);
  list.erase(std::remove_if(first + 1, list.end(), [&](const Property& p) { return p.name == name; }), list.end());
}

void remove_property(Component& component, std::string_view name) {
  std::erase_if(component.properties, [&](const Property& p) { return equals_ignore_ascii_case(p.name, name); });
}

// Returns the first match as a pointer into the caller's list, valid only until that list is
// changed.
const Property* find_property(std::span<const Property> properties, std::string_view name) {
  for (const auto& property : properties)
    if (equals_ignore_ascii_case(property.name, name)) return &property;
  return nullptr;
}

// None means the property is absent; one with an empty value gives empty text.
std::optional<std::string> property_text(std::span<const Property> properties, std::string_view name) {
  const Property* property = find_property(properties, name);
  if (!property) return std::nullopt;
  return unescape_text(property->value);
}

}  // namespace nimbrel::ical
