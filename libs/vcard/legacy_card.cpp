/*
 * Rewrites the text of an older card line by line into a form that a content-line parser can read.
 * normalize_legacy_card first joins physical lines into logical ones and looks for version 2.1,
 * then hands each line to normalize_line, which settles parameters, decodes quoted-printable,
 * converts the charset and escapes 2.1 text. The order matters: decoding works on bytes,
 * conversion makes them UTF-8, and escaping comes last. A line that needs no change goes out with
 * its original folding.
 */
#include "libs/vcard/legacy_card.h"

#include <iconv.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "libs/ical/content_lines.h"
#include "platform/base/ascii.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::vcard {
namespace {

// Views into the line that was split, so they must not outlive it.
struct Parts {
  std::string_view name;
  std::vector<std::string_view> parameters;
  std::string_view value;
};

// Name, parameters and value of one unfolded line; quotes protect ';' and ':'.
std::optional<Parts> split_line(std::string_view line) {
  Parts parts;
  bool quoted = false;
  std::size_t start = 0;
  bool in_name = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    if (quoted || (c != ';' && c != ':')) continue;
    const std::string_view piece = line.substr(start, i - start);
    if (in_name) parts.name = piece;
    else parts.parameters.push_back(piece);
    in_name = false;
    start = i + 1;
    if (c == ':') {
      parts.value = line.substr(i + 1);
      return parts;
    }
  }
  // No unquoted colon was found, so there is no value; normalize_line passes such a line on as it
  // is.
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An "=" without two hex digits after it is kept as text. The result is raw bytes: "=C3=A9" gives
// two bytes that become one character once to_utf8 reads them as UTF-8.
std::string decode_quoted_printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Only plain charset names reach iconv: no suffixes ("//TRANSLIT") and no paths.
bool plain_charset_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) && c != '-' && c != '_' && c != '.' && c != ':') return false;
  return true;
}

std::string to_utf8(std::string_view bytes, std::string_view charset) {
  // An unnamed, unusual or unknown charset is read as UTF-8 with bad bytes replaced, so the import
  // goes on instead of failing.
  if (charset.empty() || equals_ignore_ascii_case(charset, "UTF-8") || !plain_charset_name(charset))
    return unicode::decode_utf8_lossy(bytes);
  const iconv_t cd = iconv_open("UTF-8", std::string(charset).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return unicode::decode_utf8_lossy(bytes);
  // Room for four output bytes per input byte, plus a little. If that is not enough, iconv reports
  // -1 and the lossy reading below takes over, as it does for bytes invalid in the charset.
  std::string out(bytes.size() * 4 + 16, '\0');
  std::string in(bytes);
  char* in_ptr = in.data();
  std::size_t in_left = in.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return unicode::decode_utf8_lossy(bytes);
  // out_left is the unused room, so this cuts the buffer to what was written.
  out.resize(out.size() - out_left);
  return unicode::decode_utf8_lossy(out);
}

// Line breaks of a decoded value as TEXT escapes; a bare CR is dropped.
std::string escape_breaks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    if (text[i] == '\n') out += "\\n";
    else out += text[i];
  }
  return out;
}

// The properties whose 2.1 values are text; N and ADR (and ORG) are parts separated by ";",
// CATEGORIES and NICKNAME lists separated by ",".
bool is_text_property(std::string_view name) {
  for (std::string_view text : {"FN", "N", "ADR", "LABEL", "ORG", "TITLE", "ROLE", "NOTE", "NICKNAME", "CATEGORIES",
                                "EMAIL", "TEL", "UID", "MAILER"})
    if (equals_ignore_ascii_case(name, text)) return true;
  return false;
}

// A 2.1 text value in 4.0's escapes. In 2.1 a backslash is text but before ";", where it keeps
// the semicolon from parting a compound value; 4.0 escapes backslash, comma and semicolon.
std::string escape_version_two_one(std::string_view name, std::string_view value) {
  // A separator found in the value stays bare for the compound and list properties; elsewhere it
  // is ordinary text. N "Doe\;Smith;Jane" keeps its two parts, while NOTE "a;b" becomes "a\;b".
  const char separator = equals_ignore_ascii_case(name, "N") || equals_ignore_ascii_case(name, "ADR") ||
                                 equals_ignore_ascii_case(name, "ORG")
                             ? ';'
                         : equals_ignore_ascii_case(name, "CATEGORIES") || equals_ignore_ascii_case(name, "NICKNAME")
                             ? ','
                             : '\0';
  std::string out, part;
  const auto end_part = [&] {
    out += ical::escape_text(part);
    part.clear();
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ';') {
      part += ';';
      ++i;
    } else if (separator != '\0' && value[i] == separator) {
      end_part();
      out += separator;
    } else {
      part += value[i];
    }
  }
  end_part();
  return out;
}

std::string normalize_line(std::string_view line, bool version_two_one) {
  const auto parts = split_line(line);
  if (!parts) return std::string(line);
  // Parameters may come in any order, so the loop just collects the encoding and charset; the
  // value is decoded after it.
  bool changed = false, quoted_printable = false;
  std::string charset;
  std::vector<std::string> parameters;
  for (std::string_view p : parts->parameters) {
    const auto eq = p.find('=');
    if (eq == std::string_view::npos) {
      if (equals_ignore_ascii_case(p, "QUOTED-PRINTABLE")) {
        quoted_printable = true;
      } else if (!equals_ignore_ascii_case(p, "8BIT") && !equals_ignore_ascii_case(p, "7BIT")) {
        // Bare 2.1 parameters get a name: HOME becomes TYPE=HOME and BASE64 becomes ENCODING=b.
        // 8BIT and 7BIT are dropped, as they leave nothing to decode.
        parameters.push_back(equals_ignore_ascii_case(p, "BASE64") ? "ENCODING=b" : "TYPE=" + std::string(p));
      }
      changed = true;
      continue;
    }
    const std::string_view key = p.substr(0, eq), value = p.substr(eq + 1);
    if (equals_ignore_ascii_case(key, "ENCODING") &&
        (equals_ignore_ascii_case(value, "QUOTED-PRINTABLE") || equals_ignore_ascii_case(value, "8BIT") ||
         equals_ignore_ascii_case(value, "7BIT"))) {
      quoted_printable = quoted_printable || equals_ignore_ascii_case(value, "QUOTED-PRINTABLE");
      changed = true;
      continue;
    }
    if (equals_ignore_ascii_case(key, "CHARSET")) charset = std::string(value);
    parameters.emplace_back(p);
  }
  // Skips a group, so "item1.TEL" is judged as TEL. Without a dot, rfind gives npos, and adding 1
  // wraps to 0, which takes the whole name. The output still uses the full name.
  const std::string_view name = parts->name.substr(parts->name.rfind('.') + 1);
  const bool text = version_two_one && is_text_property(name);
  if (!changed && !text) return std::string(line);
  std::string value(parts->value);
  if (quoted_printable) {
    value = to_utf8(decode_quoted_printable(value), charset);
    // 2.1 text is left out here because escape_version_two_one handles it next; escaping breaks
    // twice would double the backslash.
    if (!text) value = escape_breaks(value);
    // The value is UTF-8 now, so a CHARSET left behind would describe it wrongly. On a line that
    // was not quoted-printable nothing was converted and the parameter stays.
    std::erase_if(parameters, [](const std::string& p) { return starts_with_ignore_ascii_case(p, "CHARSET="); });
  }
  if (text) value = escape_version_two_one(name, value);
  if (!changed && value == parts->value) return std::string(line);
  std::string out(parts->name);
  for (const auto& p : parameters) out += ";" + p;
  out += ":" + value;
  return out;
}

// Looks only at what precedes the first colon, so the words in a value do not count.
bool has_quoted_printable(std::string_view line) {
  const auto colon = line.find(':');
  const std::string upper = ascii_upper(line.substr(0, colon));
  return upper.find("QUOTED-PRINTABLE") != std::string::npos;
}

}  // namespace

std::string normalize_legacy_card(std::string_view card) {
  // Logical lines: folded continuations (a leading blank) and, in QUOTED-PRINTABLE values, a
  // soft break ("=" at the end) join the next physical line.
  std::vector<std::string> lines;
  // Runs parallel to `lines`: the same index holds the same logical line with its folds and soft
  // breaks still in place.
  std::vector<std::string> raw;
  while (!card.empty()) {
    const auto lf = card.find('\n');
    std::string_view line = card.substr(0, lf);
    card = lf == std::string_view::npos ? std::string_view() : card.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The encoding test matters because Base64 padding also ends in "=" and must not swallow the
    // next line. Soft breaks are tried before folds, since a line continued this way may begin
    // with a blank that belongs to the text.
    const bool soft = !lines.empty() && has_quoted_printable(lines.back()) && lines.back().ends_with('=');
    if (soft) {
      lines.back().pop_back();
      lines.back() += line;
      raw.back() += "\r\n" + std::string(line);
    } else if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // Exactly one blank marks the fold; further ones are content.
      lines.back() += line.substr(1);
      raw.back() += "\r\n" + std::string(line);
    } else {
      lines.emplace_back(line);
      raw.emplace_back(line);
    }
  }
  // Settled before any line is rewritten, since the version decides how backslashes and separators
  // are read in the whole card.
  const bool version_two_one = std::ranges::any_of(lines, [](const std::string& line) {
    return starts_with_ignore_ascii_case(line, "VERSION:") && unicode::trim(std::string_view(line).substr(8)) == "2.1";
  });
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string normal = normalize_line(lines[i], version_two_one);
    // A rewritten line goes out unfolded, however long. Either way lines end in CRLF, even where
    // the input had a bare LF.
    out += normal == lines[i] ? raw[i] : normal;
    out += "\r\n";
  }
  return out;
}

}  // namespace nimbrel::vcard
