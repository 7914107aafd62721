// The inline half of read_body: over each paragraph and heading as one text (its lines
// joined by "\n", containers' markers left out), what CommonMark reads as code spans, raw
// HTML, autolinks, escapes, inline links and link reference definitions.
#include <algorithm>
#include <array>

#include "libs/markdown/html_syntax.h"
#include "libs/markdown/scan.h"

namespace nimbrel::markdown {
namespace {

bool inline_space(char c) { return c == ' ' || c == '\t'; }

// Spaces and tabs with at most one line end among them.
std::size_t skip_line_space(std::string_view text, std::size_t i) {
  while (i < text.size() && inline_space(text[i])) ++i;
  if (i < text.size() && text[i] == '\n') {
    ++i;
    while (i < text.size() && inline_space(text[i])) ++i;
  }
  return i;
}

struct Destination {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t next = 0;  // after the destination (and its ">")
  bool angle = false;
};

std::optional<Destination> link_destination(std::string_view text, std::size_t i) {
  if (i < text.size() && text[i] == '<') {
    for (std::size_t j = i + 1; j < text.size(); ++j) {
      const char c = text[j];
      if (c == '\\' && j + 1 < text.size() && is_ascii_punctuation(text[j + 1])) {
        ++j;
      } else if (c == '\n' || c == '<') {
        return std::nullopt;
      } else if (c == '>') {
        return Destination{i + 1, j, j + 1, true};
      }
    }
    return std::nullopt;
  }
  std::size_t depth = 0;
  std::size_t j = i;
  while (j < text.size()) {
    const char c = text[j];
    if (c == '\\' && j + 1 < text.size() && is_ascii_punctuation(text[j + 1])) {
      j += 2;
    } else if (c == '(') {
      if (++depth > 32) return std::nullopt;
      ++j;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
      ++j;
    } else if (static_cast<unsigned char>(c) <= 0x20) {
      break;
    } else {
      ++j;
    }
  }
  if (depth != 0) return std::nullopt;
  return Destination{i, j, j, false};
}

// The end of a link title opening at `i`, or 0.
std::size_t link_title_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  const char open = text[i];
  const char close = open == '(' ? ')' : open;
  if (open != '"' && open != '\'' && open != '(') return 0;
  for (std::size_t j = i + 1; j < text.size(); ++j) {
    const char c = text[j];
    if (c == '\\' && j + 1 < text.size() && is_ascii_punctuation(text[j + 1])) {
      ++j;
    } else if (c == close) {
      return j + 1;
    } else if (open == '(' && c == '(') {
      return 0;
    }
  }
  return 0;
}

struct LinkTail {
  Destination destination;
  std::size_t title_start = 0;  // the title's quotes or parentheses included; empty when none
  std::size_t title_end = 0;
  std::size_t end = 0;  // after the link's ")"
};

// After "](", the rest of an inline link: its destination, its title and where it ends.
std::optional<LinkTail> inline_link_tail(std::string_view text, std::size_t open) {
  std::size_t i = skip_line_space(text, open + 1);
  if (i < text.size() && text[i] == ')') return LinkTail{Destination{i, i, i, false}, i, i, i + 1};
  auto destination = link_destination(text, i);
  if (!destination) return std::nullopt;
  i = destination->next;
  std::size_t title_start = i;
  std::size_t title_end = i;
  const std::size_t spaced = skip_line_space(text, i);
  if (spaced > i) {
    if (const std::size_t title = link_title_end(text, spaced)) {
      title_start = spaced;
      title_end = title;
      i = skip_line_space(text, title);
    } else {
      i = spaced;
    }
  }
  if (i >= text.size() || text[i] != ')') return std::nullopt;
  return LinkTail{*destination, title_start, title_end, i + 1};
}

// A link reference definition starting at `i`: its destination and the start of the line
// after it.
std::optional<std::pair<Destination, std::size_t>> reference_definition(std::string_view text, std::size_t i) {
  std::size_t spaces = 0;
  while (i < text.size() && text[i] == ' ' && spaces < 3) ++i, ++spaces;
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  std::size_t j = i + 1;
  bool visible = false;
  for (; j < text.size() && text[j] != ']'; ++j) {
    const char c = text[j];
    if (c == '[') return std::nullopt;
    if (c == '\\' && j + 1 < text.size() && is_ascii_punctuation(text[j + 1])) ++j;
    if (c != ' ' && c != '\t' && c != '\n') visible = true;
  }
  if (j >= text.size() || !visible || j - i > 1000 || j + 1 >= text.size() || text[j + 1] != ':') return std::nullopt;
  const std::size_t at = skip_line_space(text, j + 2);
  auto destination = link_destination(text, at);
  if (!destination || (!destination->angle && destination->start == destination->end)) return std::nullopt;
  const auto ends_line = [&](std::size_t k) {
    while (k < text.size() && inline_space(text[k])) ++k;
    return k == text.size() || text[k] == '\n' ? std::optional<std::size_t>(k) : std::nullopt;
  };
  const std::size_t spaced = skip_line_space(text, destination->next);
  if (spaced > destination->next) {
    if (const std::size_t title = link_title_end(text, spaced)) {
      if (auto end = ends_line(title)) return std::pair{*destination, std::min(*end + 1, text.size())};
    }
  }
  if (auto end = ends_line(destination->next)) return std::pair{*destination, std::min(*end + 1, text.size())};
  return std::nullopt;
}

struct Bracket {
  std::size_t at = 0;
  bool image = false;
};

struct Found {
  std::size_t start = 0;
  std::size_t end = 0;
  bool angle = false;
};

// Reads one paragraph or heading: `masked` is `text` with everything hidden from links
// and tags overwritten, `found` gets the link destinations.
class InlineReader {
 public:
  InlineReader(std::string_view text, std::string& masked, std::vector<Found>& found, std::vector<std::string>* spans)
      : text_(text), masked_(masked), found_(found), spans_(spans) {}

  void read(bool definitions) {
    std::size_t i = 0;
    if (definitions) {
      while (auto definition = reference_definition(text_, i)) {
        found_.push_back({definition->first.start, definition->first.end, definition->first.angle});
        hide(i, definition->second);
        i = definition->second;
      }
    }
    static constexpr std::array<bool, 256> special = [] {
      std::array<bool, 256> s{};
      for (unsigned char c : std::string_view("\\`<[]")) s[c] = true;
      return s;
    }();
    while (i < text_.size()) {
      const char c = text_[i];
      if (!special[static_cast<unsigned char>(c)]) {
        ++i;
        continue;
      }
      switch (c) {
        case '\\':
          if (i + 1 < text_.size() && is_ascii_punctuation(text_[i + 1])) {
            // Only what would open a link, a tag, code or HTML is hidden: "\\|" stays the
            // pipe a wiki link in a table is written with.
            if (std::string_view("[]!#`<").find(text_[i + 1]) != std::string_view::npos) hide(i, i + 2);
            i += 2;
          } else {
            ++i;
          }
          break;
        case '`': i = code_span(i); break;
        case '<':
          if (const std::size_t end = inline_html_end(text_, i)) {
            hide(i, end);
            i = end;
          } else {
            ++i;
          }
          break;
        case '[':
          brackets_.push_back({i, i > 0 && text_[i - 1] == '!'});
          ++i;
          break;
        default: i = close_bracket(i); break;
      }
    }
  }

 private:
  void hide(std::size_t start, std::size_t end) {
    if (start >= end) return;
    if (masked_.empty()) masked_.assign(text_);
    for (std::size_t k = start; k < end; ++k) {
      if (masked_[k] != '\n') masked_[k] = ' ';
    }
  }

  std::size_t code_span(std::size_t i) {
    std::size_t open_end = i;
    while (open_end < text_.size() && text_[open_end] == '`') ++open_end;
    const std::size_t length = open_end - i;
    // A length that found no closing run once finds none further on either.
    if (length < unclosed_.size() && unclosed_[length]) return open_end;
    for (std::size_t j = text_.find('`', open_end); j != std::string_view::npos; j = text_.find('`', j)) {
      std::size_t end = j;
      while (end < text_.size() && text_[end] == '`') ++end;
      if (end - j == length) {
        hide(i, end);
        if (spans_ != nullptr) spans_->push_back(span_content(open_end, j));
        return end;
      }
      j = end;
    }
    if (length < unclosed_.size()) unclosed_[length] = true;
    return open_end;
  }

  std::size_t close_bracket(std::size_t i) {
    if (brackets_.empty()) return i + 1;
    const Bracket opener = brackets_.back();
    brackets_.pop_back();
    const bool active = opener.image || brackets_.size() >= inactive_below_;
    inactive_below_ = std::min(inactive_below_, brackets_.size());
    if (!active || i + 1 >= text_.size() || text_[i + 1] != '(') return i + 1;
    auto tail = inline_link_tail(text_, i + 1);
    if (!tail) return i + 1;
    found_.push_back({tail->destination.start, tail->destination.end, tail->destination.angle});
    // A title is no text: what looks like a link or a tag in it is none.
    hide(tail->title_start, tail->title_end);
    // A link holds no other link: the brackets before it open none (an image's still do).
    if (!opener.image) inactive_below_ = brackets_.size();
    return tail->end;
  }

  // Line ends read as spaces; one space comes off each end when both ends have one and
  // the content is not all spaces.
  std::string span_content(std::size_t start, std::size_t end) const {
    std::string content(text_.substr(start, end - start));
    std::replace(content.begin(), content.end(), '\n', ' ');
    if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
        content.find_first_not_of(' ') != std::string::npos) {
      content = content.substr(1, content.size() - 2);
    }
    return content;
  }

  std::string_view text_;
  std::string& masked_;
  std::vector<Found>& found_;
  std::vector<std::string>* spans_;
  std::vector<Bracket> brackets_;
  std::size_t inactive_below_ = 0;  // the brackets below open no link, but for images
  std::array<bool, 64> unclosed_{};
};

}  // namespace

std::size_t wiki_link_open(std::string_view line, std::size_t from) {
  std::size_t open = line.find("[[", from);
  if (open == std::string_view::npos) return open;
  while (open + 2 < line.size() && line[open + 2] == '[') ++open;
  return open;
}

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

std::string unescape_backslashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && is_ascii_punctuation(text[i + 1])) ++i;
    out += text[i];
  }
  return out;
}

std::string hide_inline_markup(std::string_view line) {
  std::string masked;
  std::vector<Found> found;
  InlineReader(line, masked, found, nullptr).read(false);
  return masked.empty() ? std::string(line) : masked;
}

ReadableBody read_body(const std::vector<std::string_view>& lines, std::vector<std::string>* code_spans) {
  ReadableBody body;
  body.lines = scan_lines(lines);
  body.masked.resize(lines.size());
  std::string text;
  std::string masked;
  std::vector<std::size_t> starts;
  std::vector<Found> found;
  for (std::size_t first = 0; first < lines.size();) {
    if (!body.readable(first)) {
      ++first;
      continue;
    }
    std::size_t last = first + 1;
    while (last < lines.size() && body.readable(last) && body.lines[last].joined) ++last;
    text.clear();
    starts.clear();
    for (std::size_t k = first; k < last; ++k) {
      if (k > first) text += '\n';
      starts.push_back(text.size());
      text.append(lines[k].substr(std::min(body.lines[k].content, lines[k].size())));
    }
    masked.clear();
    found.clear();
    InlineReader(text, masked, found, code_spans).read(true);
    const auto line_of = [&](std::size_t offset) {
      return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
    };
    for (const Found& f : found) {
      const std::size_t k = line_of(f.start);
      const std::size_t shift = body.lines[first + k].content - starts[k];
      body.destinations.push_back({first + k, f.start + shift, f.end + shift, f.angle});
    }
    if (!masked.empty()) {
      for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::string_view line = lines[first + k];
        const std::size_t content = std::min(body.lines[first + k].content, line.size());
        const std::string_view part = std::string_view(masked).substr(starts[k], line.size() - content);
        if (part == line.substr(content)) continue;
        std::string copy(line);
        copy.replace(content, part.size(), part);
        body.masked[first + k] = std::move(copy);
      }
    }
    first = last;
  }
  return body;
}

}  // namespace nimbrel::markdown
