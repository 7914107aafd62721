/*
 * Works out what kind of answer a web request brought, from its Content-Type value or, when that
 * says nothing, from its first bytes. parse_content_type splits the header value into a lower-case
 * essence and a charset; type_unknown tells whether the result is of use, and answer_kind maps it
 * to what a capture does. sniffed_type tests markup, then signatures, then control bytes, and that
 * order decides its result. The functions keep no state between calls.
 */
#include "app/capture/content_type.h"

#include "platform/base/ascii.h"

namespace nimbrel::app::capture {

namespace {

// The white space of HTTP headers; starts_like_markup has its own list, which also takes a form
// feed.
bool http_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  // An empty part is no token, which is what rejects "text/" and "/html".
  if (s.empty()) return false;
  for (char c : s) {
    if (!token_char(c)) return false;
  }
  return true;
}

bool quoted_string_char(char c) {
  // Plain char may be signed; as unsigned, bytes from 0x80 up pass the range test.
  const auto b = static_cast<unsigned char>(c);
  return b == '\t' || (b >= 0x20 && b != 0x7F);
}

std::string_view trim_http_end(std::string_view s) {
  while (!s.empty() && http_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<ContentType> parse_content_type(std::string_view value) {
  while (!value.empty() && http_space(value.front())) value.remove_prefix(1);
  value = trim_http_end(value);
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos || !is_token(value.substr(0, slash))) return std::nullopt;
  std::size_t at = value.find(';', slash + 1);
  if (at == std::string_view::npos) at = value.size();
  const std::string_view subtype = trim_http_end(value.substr(slash + 1, at - slash - 1));
  if (!is_token(subtype)) return std::nullopt;
  ContentType out{ascii_lower(value.substr(0, slash)) + "/" + ascii_lower(subtype), std::nullopt};
  // At the top of each round "at" stands on a ";". For "text/html; charset=UTF-8" it starts at 9,
  // the name runs from 11 to 18, and the value from 19 to the end at 24.
  while (at < value.size()) {
    ++at;  // past the ";"
    while (at < value.size() && http_space(value[at])) ++at;
    std::size_t end = at;
    while (end < value.size() && value[end] != ';' && value[end] != '=') ++end;
    const std::string name = ascii_lower(value.substr(at, end - at));
    at = end;
    if (at >= value.size()) break;
    // A name without "=" is no parameter; the next round starts at this ";".
    if (value[at] == ';') continue;
    ++at;  // past the "="
    if (at >= value.size()) break;
    std::string parameter;
    // Inside quotes a ";" is part of the value, and a backslash takes the next character
    // literally. A missing closing quote ends the value with the header, and text between the
    // closing quote and the next ";" is dropped.
    if (value[at] == '"') {
      for (++at; at < value.size(); ++at) {
        if (value[at] == '"') break;
        if (value[at] == '\\') {
          if (++at >= value.size()) {
            // A backslash with nothing after it stands for itself.
            parameter += '\\';
            break;
          }
        }
        parameter += value[at];
      }
      while (at < value.size() && value[at] != ';') ++at;
    } else {
      end = value.find(';', at);
      if (end == std::string_view::npos) end = value.size();
      parameter = std::string(trim_http_end(value.substr(at, end - at)));
      at = end;
      // An unquoted empty value is no parameter, so a later charset can still count; a quoted
      // empty one does count.
      if (parameter.empty()) continue;
    }
    bool quotable = true;
    for (char c : parameter) quotable = quotable && quoted_string_char(c);
    // The first valid parameter of a name counts.
    if (name == "charset" && !out.charset && quotable) out.charset = std::move(parameter);
  }
  return out;
}

bool type_unknown(const std::optional<ContentType>& type) {
  return !type || type->essence == "unknown/unknown" || type->essence == "application/unknown" ||
         type->essence == "*/*";
}

namespace {

// A pattern of the standard's tables: the bytes under the mask must equal the pattern's.
struct Signature {
  // The table uses sv literals because they keep zero bytes; a plain C string conversion would
  // stop at the first one and leave the icon patterns empty.
  std::string_view pattern;
  std::string_view mask;  // empty: every byte counts
  std::string_view type;
};

using namespace std::string_view_literals;

// The image, audio and video, and archive tables, in the standard's order (MP4, WebM and MP3
// without a tag need more than a pattern and are left to the binary check).
constexpr Signature signatures[] = {
    {"%PDF-"sv, ""sv, "application/pdf"sv},
    {"%!PS-Adobe-"sv, ""sv, "application/postscript"sv},
    {"\x00\x00\x01\x00"sv, ""sv, "image/x-icon"sv},
    {"\x00\x00\x02\x00"sv, ""sv, "image/x-icon"sv},
    {"BM"sv, ""sv, "image/bmp"sv},
    {"GIF87a"sv, ""sv, "image/gif"sv},
    {"GIF89a"sv, ""sv, "image/gif"sv},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"sv},
    {"\x89PNG\r\n\x1A\n"sv, ""sv, "image/png"sv},
    {"\xFF\xD8\xFF"sv, ""sv, "image/jpeg"sv},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"sv},
    {"ID3"sv, ""sv, "audio/mpeg"sv},
    {"OggS\x00"sv, ""sv, "application/ogg"sv},
    {"MThd\x00\x00\x00\x06"sv, ""sv, "audio/midi"sv},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"sv},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"sv},
    {"\x1F\x8B\x08"sv, ""sv, "application/x-gzip"sv},
    {"PK\x03\x04"sv, ""sv, "application/zip"sv},
    {"Rar!\x1A\x07\x00"sv, ""sv, "application/x-rar-compressed"sv},
    {"Rar!\x1A\x07\x01\x00"sv, ""sv, "application/x-rar-compressed"sv},
};

bool matches(std::string_view head, const Signature& s) {
  // The loop below reads the head up to the pattern's length, so a shorter head cannot match.
  if (head.size() < s.pattern.size()) return false;
  for (std::size_t i = 0; i < s.pattern.size(); ++i) {
    const auto mask = s.mask.empty() ? 0xFF : static_cast<unsigned char>(s.mask[i]);
    // Only the head is masked, so a pattern must hold 0 wherever its mask does. In "RIFF" files
    // bytes 4 to 7 vary; the mask turns them into 0, which equals the pattern.
    if ((static_cast<unsigned char>(head[i]) & mask) != static_cast<unsigned char>(s.pattern[i])) return false;
  }
  return true;
}

// The standard's binary data bytes: controls that no text holds.
bool binary_byte(unsigned char b) {
  // Tab, line feed, form feed, carriage return and escape (0x1B) are left out, since text may hold
  // them.
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// The standard's HTML and XML signatures: after white space, one of these tags (in any case)
// and a space or ">".
bool starts_like_markup(std::string_view head) {
  std::size_t at = 0;
  while (at < head.size() && (head[at] == '\t' || head[at] == '\n' || head[at] == '\f' || head[at] == '\r' || head[at] == ' ')) ++at;
  const std::string_view rest = head.substr(at);
  // Unlike the tags below, this one is matched in lower case only and needs no space or ">" after
  // it.
  if (rest.starts_with("<?xml")) return true;
  constexpr std::string_view tags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT",
                                       "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (const std::string_view tag : tags) {
    // The head must be longer than the tag, because the character after it is read next. That
    // character keeps "<B" from matching "<BODY>", which the loop then finds under its own entry.
    if (rest.size() <= tag.size() || !starts_with_ignore_ascii_case(rest, tag)) continue;
    if (rest[tag.size()] == ' ' || rest[tag.size()] == '>') return true;
  }
  return false;
}

bool starts_with_byte_order_mark(std::string_view head) {
  // The marks of UTF-16 big-endian, UTF-16 little-endian and UTF-8. UTF-16 text often holds zero
  // bytes, which the binary check would take for data.
  return head.starts_with("\xFE\xFF"sv) || head.starts_with("\xFF\xFE"sv) || head.starts_with("\xEF\xBB\xBF"sv);
}

}  // namespace

std::optional<std::string> sniffed_type(std::string_view head) {
  head = head.substr(0, sniffed_bytes);
  // Markup, XML and text marked by a byte-order mark are pages; the signatures come after them
  // in the standard, and none of them starts with what a page starts with.
  if (starts_like_markup(head) || starts_with_byte_order_mark(head)) return std::nullopt;
  // Has to run before the binary check: PNG's signature, for one, holds 0x1A and would come out as
  // "application/octet-stream".
  for (const Signature& s : signatures) {
    if (matches(head, s)) return std::string(s.type);
  }
  for (char c : head) {
    if (binary_byte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return std::nullopt;
}

AnswerKind answer_kind(const std::optional<ContentType>& type) {
  // Exact comparison is enough because parse_content_type has lower-cased the essence and cut off
  // the parameters.
  if (!type || type->essence == "text/html" || type->essence == "application/xhtml+xml") return AnswerKind::page;
  if (type->essence == "text/plain") return AnswerKind::text;
  return AnswerKind::other;
}

}  // namespace nimbrel::app::capture
