/*
 * Builds the texts of a capture: names and titles from notes and links, edits to existing pages,
 * and whole source pages. Text is UTF-8 and mostly walked one decoded character at a time; those
 * loops advance by the decoded length, so it must be at least one even for invalid bytes.
 * Functions take views and return new strings, keeping no state between calls, and only
 * local_date_text reads the clock. source_page_text sits on top, using the quoting, link and trim
 * helpers for its front matter and body.
 */
#include "app/capture/text_rules.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"
#include "platform/url/parse.h"
#include "platform/url/percent_encoding.h"

namespace nimbrel::app::capture {

namespace {

// Also decides what source_file_stem folds and what without_controls keeps, so a change here
// alters file names too.
bool in_trim_set(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Both passes run forward, because characters vary in byte length. The second moves end past each
// character that must stay: for " a b " begin is 1 and end goes to 2, then 4, giving "a b".
// Invalid bytes count as content and stop the trim.
template <class Pred>
std::string trim_by(std::string_view text, Pred pred) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto ch = unicode::decode_utf8_char(text, begin);
    if (!ch.valid || !pred(ch.code_point)) break;
    begin += ch.length;
  }
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    auto ch = unicode::decode_utf8_char(text, pos);
    pos += ch.length;
    if (!ch.valid || !pred(ch.code_point)) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::string trim_text(std::string_view text) { return trim_by(text, in_trim_set); }

std::string trim_white_space(std::string_view text) { return trim_by(text, unicode::is_white_space); }

std::string source_file_stem(std::string_view text) {
  std::string folded;
  bool in_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    auto ch = unicode::decode_utf8_char(text, pos);
    const std::string_view bytes = text.substr(pos, ch.length);
    pos += ch.length;
    char32_t c = ch.code_point;
    // A replaced character becomes a space before the fold below, so "a/ b" gets one space, not
    // two. Kept characters are copied as their original bytes.
    if (std::u32string_view(U"\"#*/:<>?[\\]^|").find(c) != std::u32string_view::npos) c = U' ';
    if (ch.valid && in_trim_set(c)) {
      if (!in_space) folded += ' ';
      in_space = true;
      continue;
    }
    in_space = false;
    folded += bytes;
  }
  std::string stem = trim_text(folded);
  std::size_t units = 0, cut = stem.size();
  for (std::size_t pos = 0; pos < stem.size();) {
    auto ch = unicode::decode_utf8_char(stem, pos);
    // Characters above U+FFFF take two UTF-16 units. The cut falls before a character that would
    // pass 80, so after 79 units an emoji is left out whole.
    const std::size_t width = ch.code_point > 0xFFFF ? 2 : 1;
    if (units + width > 80) {
      cut = pos;
      break;
    }
    units += width;
    pos += ch.length;
  }
  // The cut can leave a space at the end, as with 79 letters, a space and more text, so the stem
  // is trimmed again.
  if (cut < stem.size()) stem = trim_text(std::string_view(stem).substr(0, cut));
  return stem.empty() ? std::string("capture") : stem;
}

// A name that is present but empty is returned as it is.
std::string file_item_name(const std::optional<std::string>& name) { return name ? *name : std::string("file"); }

std::string title_from_url(std::string_view link) {
  auto parsed = url::parse(link);
  if (!parsed) return std::string(link);
  std::string last;
  if (const auto* segments = std::get_if<url::Url::Segments>(&parsed->path)) {
    for (const auto& s : *segments) {
      // Empty segments are skipped, so a trailing slash does not hide the name: /blog/ gives blog.
      if (!s.empty()) last = s;
    }
  } else {
    const std::string& opaque = std::get<std::string>(parsed->path);
    std::size_t start = 0;
    // start may equal the size after a trailing slash; find then fails, the piece is empty and the
    // loop ends.
    while (start <= opaque.size()) {
      const std::size_t slash = opaque.find('/', start);
      const std::string piece = opaque.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (!piece.empty()) last = piece;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  // Each % must be followed by two hex digits before anything is decoded; one bad escape returns
  // the whole link instead of a half-decoded title.
  for (std::size_t i = 0; i < last.size(); ++i) {
    if (last[i] != '%') continue;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (i + 2 >= last.size() || !hex(last[i + 1]) || !hex(last[i + 2])) return std::string(link);
  }
  std::string decoded = url::percent_decode(last);
  if (!unicode::is_valid_utf8(decoded)) return std::string(link);
  // Only the last ending goes, and only if it is all ASCII letters and digits: archive.tar.gz
  // becomes archive.tar. A final dot stays.
  if (const auto dot = decoded.rfind('.'); dot != std::string::npos && dot + 1 < decoded.size()) {
    const std::string_view ext = std::string_view(decoded).substr(dot + 1);
    if (std::all_of(ext.begin(), ext.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
      decoded.resize(dot);
    }
  }
  std::string spaced;
  bool in_run = false;
  for (char c : decoded) {
    const bool joiner = c == '-' || c == '_';
    // A run of dashes and underscores gives one space, written at its first character; the trim
    // below removes those at the ends.
    if (joiner && !in_run) spaced += ' ';
    if (!joiner) spaced += c;
    in_run = joiner;
  }
  std::string title = trim_text(spaced);
  if (!title.empty()) return title;
  return parsed->hostname();
}

std::string quoted_text(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += digits[(c >> 4) & 0x0F];
          out += digits[c & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string front_matter_value(std::string_view text) {
  // The empty check guards front(). The range test also fails for every non-ASCII byte, whether
  // char is signed or not.
  const bool bare = !text.empty() && std::isalnum(static_cast<unsigned char>(text.front())) != 0 &&
                    std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  return bare ? std::string(text) : quoted_text(text);
}

// A path that is just ".md" gives an empty target.
std::string page_link_target(std::string_view path) {
  if (path.size() >= 3) {
    const std::string_view end = path.substr(path.size() - 3);
    if (end[0] == '.' && (end[1] == 'm' || end[1] == 'M') && (end[2] == 'd' || end[2] == 'D')) {
      return std::string(path.substr(0, path.size() - 3));
    }
  }
  return std::string(path);
}

namespace {

// Leading white space stays, unlike in trim_by: add_captured_entry needs the line break that opens
// its section.
std::string trim_end(std::string_view s) {
  // Trailing white space of the trim set.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    auto ch = unicode::decode_utf8_char(s, pos);
    pos += ch.length;
    if (!ch.valid || !in_trim_set(ch.code_point)) end = pos;
  }
  return std::string(s.substr(0, end));
}

}  // namespace

// Drops the final line breaks, splits the page into lines, edits the first one that starts with
// "Sources:" or appends such a line, and joins them again. The result ends in one line break.
std::string add_source_backlink(std::string_view page, std::string_view source_path) {
  const std::string reference = "[[" + page_link_target(source_path) + "]]";
  while (!page.empty() && page.back() == '\n') page.remove_suffix(1);
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t nl = page.find('\n', start);
    lines.emplace_back(page.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  bool found = false;
  for (auto& line : lines) {
    if (!line.starts_with("Sources:")) continue;
    found = true;
    // The reference includes its closing brackets, so [[Sources/x]] is not mistaken for present
    // when the line only holds [[Sources/xy]].
    if (line.find(reference) == std::string::npos) line = trim_end(line) + ", " + reference;
    break;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return found ? out + "\n" : out + "\n\nSources: " + reference + "\n";
}

// Cuts the note after the heading and before the next one, trims the end of that section, adds the
// line and puts the rest back. Without the heading, a new section goes at the end of the trimmed
// note.
std::string add_captured_entry(std::string_view note, std::string_view line) {
  static constexpr std::string_view heading = "## Captured";
  const std::size_t at = note.find(heading);
  if (at == std::string_view::npos) {
    return trim_end(note) + "\n\n" + std::string(heading) + "\n\n" + std::string(line) + "\n";
  }
  const std::size_t h = at + heading.size();
  std::size_t section_end = note.size();
  for (std::size_t nl = note.find('\n', h); nl != std::string_view::npos; nl = note.find('\n', nl + 1)) {
    std::size_t k = nl + 1, hashes = 0;
    // Counting up to seven tells a run of seven or more, which is no heading, from the valid one
    // to six.
    while (k < note.size() && note[k] == '#' && hashes < 7) {
      ++k;
      ++hashes;
    }
    // The space is required, so a line like #tag does not end the section. Headings of any level
    // do.
    if (hashes >= 1 && hashes <= 6 && k < note.size() && note[k] == ' ') {
      section_end = nl;
      break;
    }
  }
  const bool next_heading = section_end < note.size();
  // Starts right after the heading, so it holds its line break: "\n- A\n\n" becomes "\n- A".
  std::string section = trim_end(note.substr(h, section_end - h));
  std::string out(note.substr(0, h));
  out += section.empty() ? "\n" : section;
  out += '\n';
  out += line;
  out += '\n';
  if (next_heading) {
    out += '\n';
    // The rest begins with the line break before the next heading. Dropping its leading breaks
    // leaves exactly one blank line.
    std::string_view rest = note.substr(section_end);
    while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
    out += rest;
  }
  return out;
}

std::string fill_date_placeholder(std::string_view text, std::string_view date) {
  std::string out;
  for (std::size_t pos = 0;;) {
    const std::size_t at = text.find("{{date}}", pos);
    out += text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos);
    if (at == std::string_view::npos) return out;
    out += date;
    // 8 is the length of {{date}}. The search goes on in the input, so an inserted date is never
    // scanned for placeholders.
    pos = at + 8;
  }
}

std::string local_date_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // A date such as 2025-03-02 needs ten characters and the terminator.
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return buffer;
}

// An empty string is returned as a value, distinct from no value; chat_item_content depends on
// that difference.
std::optional<std::string> item_string(const nlohmann::json& item, const char* key) {
  if (!item.is_object()) return std::nullopt;
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string note_then_content(std::string_view note, std::string_view content) {
  // The outer trim removes the separator when one side is empty: "" and "r.pdf" give "r.pdf".
  return trim_white_space(trim_white_space(note) + "\n\n" + std::string(content));
}

std::string chat_item_content(const nlohmann::json& item) {
  for (const char* key : {"text", "url", "name"}) {
    // The first string wins even when empty, whereas capture_title skips blank values.
    if (auto value = item_string(item, key)) return std::move(*value);
  }
  return {};
}

std::string capture_title(const nlohmann::json& item, std::string_view note) {
  auto field = [&](const char* key) { return item_string(item, key).value_or(""); };
  std::string source = "capture";
  // Order decides: the first candidate that is not blank is used, and the item's fields count only
  // when the note is blank.
  for (const std::string& candidate : {std::string(note), field("name"), field("text"), field("url")}) {
    std::string trimmed = trim_white_space(candidate);
    if (!trimmed.empty()) {
      source = std::move(trimmed);
      break;
    }
  }
  std::string replaced;
  // Going byte by byte cannot split a character, as all bytes of a multibyte one are above ASCII.
  // Unlike in source_file_stem, #, [, ] and ^ stay.
  for (char c : source) replaced += std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos ? ' ' : c;
  std::string title;
  std::size_t words = 0;
  std::string word;
  auto flush = [&] {
    // Runs of white space call this repeatedly; the empty word is not counted against the six.
    if (word.empty()) return;
    if (words < 6) {
      if (!title.empty()) title += ' ';
      title += word;
    }
    ++words;
    word.clear();
  };
  for (std::size_t pos = 0; pos < replaced.size();) {
    auto ch = unicode::decode_utf8_char(replaced, pos);
    if (ch.valid && unicode::is_white_space(ch.code_point)) flush();
    else word.append(replaced, pos, ch.length);
    pos += ch.length;
  }
  // The last word has no white space after it and would otherwise be lost.
  flush();
  return title;
}

std::string without_controls(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    auto ch = unicode::decode_utf8_char(text, pos);
    const char32_t c = ch.code_point;
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    // U+0085 is named separately because it is white space outside the trim set. Tabs and line
    // breaks stay; "a\x01b" becomes "a b".
    if (control && !(ch.valid && in_trim_set(c)) && c != 0x85) out += ' ';
    else out.append(text.substr(pos, ch.length));
    pos += ch.length;
  }
  return out;
}

std::string source_page_text(const SourcePage& p) {
  std::string fm = "---";
  auto line = [&](std::string text) {
    fm += '\n';
    fm += text;
  };
  if (p.source && !p.source->empty()) line("source: " + front_matter_value(*p.source));
  line("title: " + quoted_text(p.title));
  std::string tags = "tags: [";
  for (std::size_t i = 0; i < p.tags.size(); ++i) tags += (i > 0 ? ", " : "") + quoted_text(p.tags[i]);
  line(tags + "]");
  // Written as given, without quoting, so it has to be plain text on one line.
  line("captured: " + p.captured);
  // Quoted because YAML would read bare double brackets as nested lists.
  line(p.link ? "links: [" + quoted_text("[[" + page_link_target(*p.link) + "]]") + "]" : std::string("links: []"));
  if (p.channel && !p.channel->empty()) line("channel: " + quoted_text(*p.channel));
  if (p.thumbnail && !p.thumbnail->empty()) line("thumbnail: " + front_matter_value(*p.thumbnail));
  if (p.attachment && !p.attachment->empty()) line("attachment: " + quoted_text(*p.attachment));
  fm += "\n---";
  std::string body;
  // Each part ends with a line break and a later one starts with another, which puts one blank
  // line between them. A part that is blank after trimming leaves no heading either.
  auto part = [&](const std::optional<std::string>& value, std::string_view heading) {
    const std::string v = value ? trim_text(*value) : std::string();
    if (v.empty()) return;
    if (!body.empty()) body += '\n';
    body += heading;
    body += v;
    body += '\n';
  };
  part(p.note, "");
  part(p.text, "");
  part(p.copy, "## Copy\n\n");
  part(p.transcript, "## Transcript\n\n");
  return fm + "\n" + body;
}

}  // namespace nimbrel::app::capture
