#include "platform/yaml/emitter.h"

#include <cstdint>
#include <exception>
#include <optional>

#include "platform/unicode/utf8.h"
#include "platform/yaml/scalar.h"

// Our own writer rather than yaml-cpp's Emitter: that one writes the strings
// "123" and "true" plain (they read back as a number and a boolean), the
// float 1.0 as "1", and leaves DEL and U+2028 raw inside double quotes.

namespace nimbrel::yaml {

namespace {

// Implicit keys may be at most 1024 characters long; longer ones take the "? " form.
constexpr std::size_t longest_implicit_key = 1000;

// Characters that only a double-quoted scalar carries, as escapes: controls
// (tab and line breaks included), DEL, the C1 range, the byte order mark, the
// Unicode line and paragraph separators (line breaks to YAML 1.1 readers) and
// the non-characters U+FFFE and U+FFFF.
bool needs_escape(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0xFEFF || c == 0x2028 ||
         c == 0x2029 || c == 0xFFFE || c == 0xFFFF;
}

bool has_escaped_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto decoded = unicode::decode_utf8_char(s, i);
    if (!decoded.valid || needs_escape(decoded.code_point)) return true;
    i += decoded.length;
  }
  return false;
}

void append_hex(std::string& out, char prefix, char32_t c, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const auto decoded = unicode::decode_utf8_char(s, i);  // `s` was checked to be UTF-8
    const char32_t c = decoded.code_point;
    i += decoded.length;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0: out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      default: break;
    }
    if (c <= 0xFF && needs_escape(c)) {
      append_hex(out, 'x', c, 2);
    } else if (needs_escape(c)) {
      append_hex(out, 'u', c, 4);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out + "\"";
}

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

bool is_uri_char(char c, bool in_local_tag) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (std::string_view("-#;/?:@&=+$_.~*'()%").find(c) != std::string_view::npos) return true;
  // Flow indicators and "!" would end or split a tag written in shorthand.
  return !in_local_tag && std::string_view(",[]").find(c) != std::string_view::npos;
}

class Writer {
 public:
  Result<std::string, YamlError> document(const Value& value) {
    if (!value.tag().empty() && is_block_collection(value)) {
      // Properties of a root block collection stand on the document start line.
      out_ += "--- " + tag_text(value.tag()) + "\n";
      block(value, 0, false);
    } else {
      node_after_indicator(value, 0);
    }
    if (error_) return fail(std::move(*error_));
    return std::move(out_);
  }

 private:
  static bool is_block_collection(const Value& v) {
    if (const Sequence* s = v.as_sequence()) return !s->empty();
    if (const Mapping* m = v.as_mapping()) return !m->empty();
    return false;
  }

  void refuse(std::string message) {
    if (!error_) error_ = YamlError{YamlErrorKind::unrepresentable, std::move(message), {}};
  }

  std::string tag_text(const std::string& tag) {
    if (tag.starts_with(core_tag_prefix) && tag.size() > core_tag_prefix.size()) {
      const std::string_view name = std::string_view(tag).substr(core_tag_prefix.size());
      bool shorthand = true;
      for (char c : name) shorthand = shorthand && is_uri_char(c, true);
      if (shorthand) return "!!" + std::string(name);
    }
    if (tag.size() > 1 && tag.front() == '!') {
      bool valid = true;
      for (char c : std::string_view(tag).substr(1)) valid = valid && is_uri_char(c, true);
      if (valid) return tag;
    }
    bool valid = !tag.empty() && tag.front() != '!';
    for (char c : tag) valid = valid && is_uri_char(c, false);
    if (!valid) {
      refuse("the tag \"" + tag + "\" cannot be written");
      return {};
    }
    return "!<" + tag + ">";
  }

  std::string scalar(const Value& value) {
    std::string text;
    if (!value.tag().empty()) text = tag_text(value.tag()) + " ";
    switch (value.kind()) {
      case Kind::string: {
        const std::string& s = *value.as_string();
        if (!unicode::is_valid_utf8(s)) {
          refuse("a string is not valid UTF-8");
        } else if (has_escaped_character(s)) {
          text += double_quoted(s);
        } else if (needs_quotes(s)) {
          text += single_quoted(s);
        } else {
          text += s;
        }
        return text;
      }
      case Kind::sequence: return text + "[]";
      case Kind::mapping: return text + "{}";
      default: return text + *scalar_text(value);
    }
  }

  void indent(std::size_t columns) { out_.append(columns, ' '); }

  // A node whose first line continues after an indicator ("- ", "? ", ": ")
  // or starts the document; nested lines are indented by `column`.
  void node_after_indicator(const Value& value, std::size_t column) {
    if (!is_block_collection(value)) {
      out_ += scalar(value) + "\n";
    } else if (!value.tag().empty()) {
      out_ += tag_text(value.tag()) + "\n";
      block(value, column, false);
    } else {
      block(value, column, true);
    }
  }

  // The entries of a non-empty collection, one per line at `column`; the
  // first line's indentation is already written when `continues_line`.
  void block(const Value& value, std::size_t column, bool continues_line) {
    bool first = true;
    const auto line_start = [&] {
      if (!(first && continues_line)) indent(column);
      first = false;
    };
    if (const Sequence* items = value.as_sequence()) {
      for (const Value& item : *items) {
        if (error_) return;
        line_start();
        out_ += "- ";
        node_after_indicator(item, column + 2);
      }
      return;
    }
    for (const MappingEntry& entry : *value.as_mapping()) {
      if (error_) return;
      line_start();
      std::string key = is_block_collection(entry.key) ? std::string() : scalar(entry.key);
      if (is_block_collection(entry.key) || key.size() > longest_implicit_key) {
        out_ += "? ";
        node_after_indicator(entry.key, column + 2);
        indent(column);
        out_ += ": ";
        node_after_indicator(entry.value, column + 2);
        continue;
      }
      out_ += key + ":";
      if (!is_block_collection(entry.value)) {
        out_ += " " + scalar(entry.value) + "\n";
        continue;
      }
      if (!entry.value.tag().empty()) out_ += " " + tag_text(entry.value.tag());
      out_ += "\n";
      block(entry.value, column + 2, false);
    }
  }

  std::string out_;
  std::optional<YamlError> error_;
};

}  // namespace

bool needs_quotes(std::string_view text) {
  if (text.empty()) return true;
  if (!resolve_plain_scalar(text).is_string() || is_leading_zero_decimal(text)) return true;
  if (has_escaped_character(text)) return true;
  if (text.front() == ' ' || text.back() == ' ') return true;
  if (std::string_view(",[]{}#&*!|>'\"%@`").find(text.front()) != std::string_view::npos) {
    return true;
  }
  // "-", "?" and ":" start a plain scalar only when a non-blank character follows.
  if ((text.front() == '-' || text.front() == '?' || text.front() == ':') &&
      (text.size() == 1 || text[1] == ' ')) {
    return true;
  }
  if (text.starts_with("---") || text.starts_with("...")) return true;
  if (text.back() == ':' || text.find(": ") != std::string_view::npos) return true;
  if (text.find(" #") != std::string_view::npos) return true;
  return false;
}

Result<std::string, YamlError> emit(const Value& value) {
  try {
    return Writer().document(value);
  } catch (const std::exception& e) {
    return fail(YamlError{YamlErrorKind::unrepresentable, e.what(), {}});
  }
}

}  // namespace nimbrel::yaml
