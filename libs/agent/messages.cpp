/*
 * Turns messages and their parts into JSON and back, and whole requests into log text. The field
 * tables near the top drive both JSON directions, so each key is named once for reading and
 * writing. Reading a message goes through the WireMessage record, which passes every list item to
 * PartDecoder and so to read_part; that splits off the tag and hands the remaining fields to the
 * matching record. The debug helpers stand apart from those tables: they append, left to right, to
 * the one string debug_text starts.
 */
#include "libs/agent/messages.h"

#include <array>
#include <charconv>
#include <cmath>

#include "platform/json/record.h"
#include "platform/json/tagged.h"

namespace nimbrel::agent {

// Indexed by the enum's value, also in role_text, so the order must be that of Role: Role::tool is
// 2 and gives "tool". Renaming a word here makes messages already stored under the old one fail to
// read.
constexpr std::array<std::string_view, 3> role_names{"user", "assistant", "tool"};
constexpr auto json_enum(json::tag_t<Role>) { return json::enumeration<Role>(role_names); }

// One record serves both a call inside a part and a call read alone by read_tool_call, so a key
// changed here changes both forms.
constexpr auto json_record(json::tag_t<ToolCall>) {
  return json::record("ToolCall", json::required("id", &ToolCall::id), json::required("name", &ToolCall::name),
                      json::required("arguments", &ToolCall::arguments));
}
constexpr auto json_record(json::tag_t<Part::Text>) {
  return json::variant_record("Part::Text", json::required("text", &Part::Text::text));
}
constexpr auto json_record(json::tag_t<Part::Image>) {
  return json::variant_record("Part::Image", json::required("mime", &Part::Image::mime),
                              json::required("dataBase64", &Part::Image::data_base64));
}
// A result without "isError" reads as false, the member's default; the other two keys must be
// present.
constexpr auto json_record(json::tag_t<Part::ToolResult>) {
  return json::variant_record("Part::ToolResult", json::required("callId", &Part::ToolResult::call_id),
                              json::required("content", &Part::ToolResult::content),
                              json::defaulted("isError", &Part::ToolResult::is_error));
}

namespace {

// The order is shared with the alternatives of Part::value and the cases in read_part: "toolCall"
// is at 2, as ToolCall is in the variant. A new kind of part needs the same place in all three and
// its own branch in debug_part, whose last else expects a ToolResult and would throw on anything
// else.
constexpr std::array<std::string_view, 4> part_types{"text", "image", "toolCall", "toolResult"};

// {"type", then the part's fields in declared order}.
struct PartDecoder {
  Result<Part, json::Error> decode(json::Reader& reader) const { return read_part(reader); }
  void encode(const Part& part, json::Output& out) const {
    json::write_tagged(out, json::Tagging{"type", "Part", part_types}, part.value);
  }
};

// Message in the shape the record code takes, with the list's items sent through PartDecoder
// because a part is a tagged variant and not a plain record. A field added to Message must be
// added here too, and carried over in both message_json and read_message.
struct WireMessage {
  Role role = Role::user;
  std::vector<Part> content;
};
constexpr auto json_record(json::tag_t<WireMessage>) {
  return json::record("Message", json::required("role", &WireMessage::role),
                      json::required("content", &WireMessage::content, json::list_of(PartDecoder{})));
}

template <class Alt>
Result<Part, json::Error> read_as(json::Reader& in) {
  auto value = json::as_record<Alt>.decode(in);
  if (!value) return fail(value.error());
  return Part{std::move(*value)};
}

void quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up, the pieces of non-ASCII UTF-8
        // characters, would be negative and be escaped as control characters. With it they are
        // copied unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xf];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void debug_json(std::string& out, const nlohmann::json& value) {
  // Indent -1 keeps the value on one line. The replace handler writes U+FFFD for invalid UTF-8,
  // where the default one would throw out of a call that only makes log text.
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void debug_part(std::string& out, const Part& part) {
  if (const auto* t = std::get_if<Part::Text>(&part.value)) {
    out += "Text { text: ";
    quoted(out, t->text);
    out += " }";
  } else if (const auto* i = std::get_if<Part::Image>(&part.value)) {
    out += "Image { mime: ";
    quoted(out, i->mime);
    out += ", data_base64: ";
    quoted(out, i->data_base64);
    out += " }";
  } else if (const auto* c = std::get_if<ToolCall>(&part.value)) {
    out += "ToolCall(ToolCall { id: ";
    quoted(out, c->id);
    out += ", name: ";
    quoted(out, c->name);
    out += ", arguments: ";
    debug_json(out, c->arguments);
    out += " })";
  } else {
    const auto& r = std::get<Part::ToolResult>(part.value);
    out += "ToolResult { call_id: ";
    quoted(out, r.call_id);
    out += ", content: ";
    quoted(out, r.content);
    out += r.is_error ? ", is_error: true }" : ", is_error: false }";
  }
}

template <class T, class F>
void debug_list(std::string& out, const std::vector<T>& items, F&& each) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    each(items[i]);
  }
  out += ']';
}

}  // namespace

std::string_view role_text(Role role) { return role_names[static_cast<std::size_t>(role)]; }

std::string message_text(std::span<const Part> parts) {
  std::string out;
  // A flag, and not a test for an empty result, because an empty part still counts as a line: the
  // texts "" and "a" give "\na".
  bool first = true;
  for (const auto& part : parts) {
    const std::string* taken = nullptr;
    if (const auto* t = std::get_if<Part::Text>(&part.value)) taken = &t->text;
    if (const auto* r = std::get_if<Part::ToolResult>(&part.value)) taken = &r->content;
    if (!taken) continue;
    if (!first) out += '\n';
    first = false;
    out += *taken;
  }
  return out;
}

nlohmann::ordered_json part_json(const Part& part) {
  json::Output out;
  PartDecoder{}.encode(part, out);
  // Strings and parsed values only: nothing here can fail to be written.
  return *std::move(out).ordered_value();
}

nlohmann::ordered_json message_json(const Message& message) {
  json::Output out;
  // The wire form holds its own copy of the content, image data included, so the caller's message
  // stays as it was.
  json::as_record<WireMessage>.encode(WireMessage{message.role, message.content}, out);
  return *std::move(out).ordered_value();
}

Result<Part, json::Error> read_part(json::Reader& reader) {
  auto split = json::split_tagged(reader, json::Tagging{"type", "Part", part_types});
  if (!split) return fail(split.error());
  json::Reader fields = json::Reader::from_fragment(std::move(split->rest));
  switch (split->tag) {
    case 0: return read_as<Part::Text>(fields);
    case 1: return read_as<Part::Image>(fields);
    case 2: return read_as<ToolCall>(fields);
    // Only index 3 comes here, since a tag outside part_types has already failed in split_tagged.
    default: return read_as<Part::ToolResult>(fields);
  }
}

Result<Message, json::Error> read_message(json::Reader& reader) {
  auto wire = json::as_record<WireMessage>.decode(reader);
  if (!wire) return fail(wire.error());
  return Message{wire->role, std::move(wire->content)};
}

Result<ToolCall, json::Error> read_tool_call(json::Reader& reader) { return json::as_record<ToolCall>.decode(reader); }

Result<Message, json::Error> message_from_text(std::string_view text) {
  json::Reader reader = json::Reader::from_text(text);
  auto message = read_message(reader);
  if (!message) return message;
  // read_message takes one value and leaves the reader after it, which lets it work inside a
  // larger input. For a whole text the end is checked as well, so a second value after the message
  // fails the read.
  if (auto end = reader.finish(); !end) return fail(end.error());
  return message;
}

Result<Part, json::Error> part_from_text(std::string_view text) {
  json::Reader reader = json::Reader::from_text(text);
  auto part = read_part(reader);
  if (!part) return part;
  if (auto end = reader.finish(); !end) return fail(end.error());
  return part;
}

std::string float_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[32];
  // Converting the float itself gives the fewest digits that read back as the same float: 0.7f
  // gives "0.7", where widening it to double first would give 0.699999988 and more digits.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string out(buffer, end);
  // Whole numbers get a fraction, so 1 becomes "1.0". A text with an exponent is left alone:
  // 100000 comes out as "1e+05".
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

// Leaves out deadline and idle_limit, so requests that differ only there give the same text. Line
// breaks inside strings are escaped by quoted and by the JSON dump, which keeps the result on one
// line.
std::string debug_text(const Request& request) {
  std::string out = "Request { model: ";
  quoted(out, request.model);
  out += ", system: ";
  quoted(out, request.system);
  out += ", messages: ";
  debug_list(out, request.messages, [&](const Message& m) {
    out += "Message { role: ";
    // Indexed by the enum's value like role_names, so a change to Role's order must be made in
    // both tables.
    static constexpr std::array<std::string_view, 3> variants{"User", "Assistant", "Tool"};
    out += variants[static_cast<std::size_t>(m.role)];
    out += ", content: ";
    debug_list(out, m.content, [&](const Part& p) { debug_part(out, p); });
    out += " }";
  });
  out += ", tools: ";
  debug_list(out, request.tools, [&](const ToolSpec& t) {
    out += "ToolSpec { name: ";
    quoted(out, t.name);
    out += ", description: ";
    quoted(out, t.description);
    out += ", schema: ";
    debug_json(out, t.schema);
    out += " }";
  });
  out += ", json_schema: ";
  if (request.json_schema) {
    out += "Some(";
    debug_json(out, *request.json_schema);
    out += ')';
  } else {
    out += "None";
  }
  out += ", max_tokens: " + std::to_string(request.max_tokens);
  out += ", temperature: ";
  out += request.temperature ? "Some(" + float_text(*request.temperature) + ")" : std::string("None");
  out += " }";
  return out;
}

}  // namespace nimbrel::agent
