// The Markdown-link half of the link rewriter: destinations in "[text](destination)".
#include <array>

#include "libs/markdown/entities.h"
#include "libs/markdown/link_rewriter.h"
#include "platform/codec/percent.h"
#include "platform/unicode/nfc.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::markdown {
namespace {

// How a destination was written decides how its new value is written.
enum class LinkForm { relative, rooted, vault };

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "https:", "mailto:", and a drive letter's "C:" alike.
bool has_url_scheme(std::string_view destination) {
  // Everything before the first colon must be allowed in a scheme: "notes/a:b.md" has none,
  // because of the "/".
  const std::size_t colon = destination.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_letter(destination[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = destination[i];
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Empty components fall out, so "a//b/" gives "a" and "b". The results are views into `path`.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// An escape other than "%20" asks for every unusual byte to be escaped on writing.
bool has_strict_escape(std::string_view written) {
  // "caf%C3%A9.md" gives true and "my%20note.md" false, as a space has to be escaped in a bare
  // destination anyway.
  for (std::size_t i = 0; i + 2 < written.size(); ++i) {
    if (written[i] == '%' && is_hex(written[i + 1]) && is_hex(written[i + 2]) && written.substr(i, 3) != "%20") {
      return true;
    }
  }
  return false;
}

// Without `strict`, "a #1 (x).md" becomes "a%20%231%20(x).md" and an "é" stays as it is; with it
// the "é" becomes "%C3%A9".
std::string encode_bare(std::string_view value, bool strict) {
  constexpr std::string_view kept = "-._~/!$&'*+,;=:@";
  // Bytes that would start the fragment, read as an escape or end the destination are escaped
  // even in a link written without escapes, since a name may hold them ("Q&A #3.md"); balanced
  // parentheses end nothing and stay as written.
  constexpr std::string_view ending = "#%<>\\";
  int depth = 0;
  bool balanced = true;
  for (char c : value) {
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    // Falling below zero at any point counts as unbalanced, so ")(" fails although its depth ends
    // at zero.
    balanced = balanced && depth >= 0;
  }
  balanced = balanced && depth == 0;
  constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                        '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '&' && character_reference(value, i)) {
      out += "%26";  // else read as the character it names
    } else if (is_ascii_letter(c) || is_ascii_digit(c) || kept.find(c) != std::string_view::npos ||
        (balanced && (c == '(' || c == ')'))) {
      out += c;
    } else if (c == ' ') {
      out += "%20";
    } else if (strict || ending.find(c) != std::string_view::npos || c == '(' || c == ')' ||
               static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // Unsigned, because a byte from 0x80 up may be negative as a char and would then index
      // outside the table. "#" is 0x23 and gives "%23".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// Inside "<" and ">" a destination is taken as written but for escapes and references.
std::string encode_angle(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A backslash and not a percent escape, since destination_path leaves percent escapes in this
    // form undecoded: "a<b.md" is written "a\<b.md".
    if (c == '\\' || c == '<' || c == '>' || (c == '&' && character_reference(value, i))) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::optional<std::string> destination_path(const DestinationText& read, bool angle) {
  // The scheme is looked for before decoding, so "a%3Ab.md" passes as a path and becomes "a:b.md".
  // The path is empty for a bare anchor such as "#top".
  if (read.path.empty() || has_url_scheme(read.path)) return std::nullopt;
  // Paths are stored in NFC; a name may be written decomposed.
  std::string decoded = angle ? read.path : codec::percent_decode(read.path);
  // Percent escapes can spell any bytes, so the result is checked before it goes to the NFC
  // functions.
  if (!unicode::is_valid_utf8(decoded)) return std::nullopt;
  if (!unicode::is_nfc(decoded)) decoded = unicode::to_nfc(decoded);
  return decoded;
}

// Base "a/b" with "../c.md" gives "a/c.md", and with "../../../c.md" none. Dots are interpreted in
// `path` only; the base's components are taken as they stand.
std::optional<std::string> resolve_path(std::string_view base, std::string_view path) {
  std::vector<std::string_view> parts = components(base);
  for (std::string_view part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out.append(part);
  }
  return out;
}

std::string relative_path(std::string_view from, std::string_view to) {
  const std::vector<std::string_view> from_parts = components(from);
  const std::vector<std::string_view> to_parts = components(to);
  std::size_t shared = 0;
  // The last component of `to` is not counted as shared, which is what keeps the file name. From
  // "a/b" to "a/c/d.md", shared is 1 and the result is "../c/d.md".
  while (shared < from_parts.size() && shared + 1 < to_parts.size() && from_parts[shared] == to_parts[shared]) {
    ++shared;
  }
  std::string out;
  for (std::size_t i = shared; i < from_parts.size(); ++i) out += "../";
  for (std::size_t i = shared; i < to_parts.size(); ++i) {
    out.append(to_parts[i]);
    if (i + 1 < to_parts.size()) out += '/';
  }
  return out;
}

// Works out which file the link meant before the moves, then writes that file's present place in
// the same form. No edit is added when the destination is not in the old file list or when its
// wording still holds.
void LinkRewriter::markdown_edit(std::string_view line, const LinkDestination& link, std::string_view page_path,
                               std::vector<LinkEdit>& edits) const {
  const bool angle = link.angle;
  const std::size_t start = link.start;
  const std::size_t end = link.end;
  const std::string_view destination = line.substr(start, end - start);
  const DestinationText read = read_destination(destination);
  const std::optional<std::string> path = destination_path(read, angle);
  if (!path) return;
  const std::string& decoded = *path;
  const std::string_view written_path = destination.substr(0, read.fragment);
  const std::string_view fragment = destination.substr(read.fragment);

  const std::string_view page_folder = folder_of(page_path);
  LinkForm form = LinkForm::vault;
  std::optional<std::string> target;
  // The order decides the meaning: a path without a leading "/" is read from the page's old folder
  // first, and from the vault's root only when that finds no file.
  if (decoded.starts_with('/')) {
    form = LinkForm::rooted;
    target = resolve_path({}, std::string_view(decoded).substr(1));
  } else if (auto relative = resolve_path(page_folder, decoded); relative && before_.contains(*relative)) {
    form = LinkForm::relative;
    target = std::move(relative);
  } else {
    target = resolve_path({}, decoded);
  }
  if (!target || !before_.contains(*target)) return;

  const std::string& new_target = moved(*target);
  // A named string because, for a page that did not move, moved() returns this very object and
  // new_folder is a view into it; a temporary would be gone by the next statement.
  const std::string page_key(page_path);
  const std::string_view new_folder = folder_of(moved(page_key));
  std::string value;
  if (new_target != *target) {
    switch (form) {
      case LinkForm::relative: value = relative_path(new_folder, new_target); break;
      case LinkForm::rooted: value = "/" + new_target; break;
      case LinkForm::vault: value = new_target; break;
    }
  } else if (form == LinkForm::relative && new_folder != page_folder) {
    // The file stayed but the page left its folder: when a/p.md goes to b/p.md, "x.md" becomes
    // "../a/x.md". The other two forms do not depend on where the page is.
    value = relative_path(new_folder, *target);
  } else {
    return;
  }
  // Keeps the "./" the link was written with, which also lets the comparison below recognise an
  // unchanged link.
  if (form == LinkForm::relative && decoded.starts_with("./") && !value.starts_with("../")) value = "./" + value;
  // Page and file may have moved together: with a/p.md and a/x.md both now in b, "x.md" is still
  // right.
  if (value == decoded) return;

  // Strictness is judged by the path alone; the fragment goes back byte for byte.
  std::string replacement = angle ? encode_angle(value) : encode_bare(value, has_strict_escape(written_path));
  replacement.append(fragment);
  edits.push_back({start, end, std::move(replacement)});
}

}  // namespace nimbrel::markdown
