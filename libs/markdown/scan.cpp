#include "libs/markdown/scan.h"

#include "platform/unicode/white_space.h"

namespace nimbrel::markdown {
namespace {

namespace uc = nimbrel::unicode;

// The offset after at most three leading spaces.
std::size_t after_three_spaces(std::string_view line) {
  std::size_t i = 0;
  while (i < 3 && i < line.size() && line[i] == ' ') ++i;
  return i;
}

std::size_t run_length(std::string_view line, std::size_t at, char c) {
  std::size_t end = at;
  while (end < line.size() && line[end] == c) ++end;
  return end - at;
}

bool space_or_tab(char c) { return c == ' ' || c == '\t'; }

// Spaces count 1 and tabs 4, up to the first other character.
std::size_t indentation(std::string_view line) {
  std::size_t width = 0;
  for (char c : line) {
    if (c == ' ') {
      width += 1;
    } else if (c == '\t') {
      width += 4;
    } else {
      break;
    }
  }
  return width;
}

struct Fence {
  char c;
  std::size_t length;
};

bool closes_fence(std::string_view line, const Fence& fence) {
  const std::size_t at = after_three_spaces(line);
  const std::size_t run = run_length(line, at, fence.c);
  return run > 0 && run >= fence.length && uc::trim(line.substr(at + run)).empty();
}

std::optional<Fence> opens_fence(std::string_view line) {
  const std::size_t at = after_three_spaces(line);
  if (at >= line.size() || (line[at] != '`' && line[at] != '~')) return std::nullopt;
  const char c = line[at];
  const std::size_t run = run_length(line, at, c);
  if (run < 3) return std::nullopt;
  if (c == '`' && line.find('`', at + run) != std::string_view::npos) return std::nullopt;
  return Fence{c, run};
}

struct Atx {
  std::uint8_t level;
  std::string text;
};

std::optional<Atx> atx_heading(std::string_view line) {
  const std::size_t at = after_three_spaces(line);
  const std::size_t run = run_length(line, at, '#');
  if (run == 0 || run > 6) return std::nullopt;
  const std::string_view rest = line.substr(at + run);
  if (!rest.empty() && !space_or_tab(rest.front())) return std::nullopt;
  std::string_view text = uc::trim(rest);
  std::size_t closing = 0;
  while (closing < text.size() && text[text.size() - 1 - closing] == '#') ++closing;
  if (closing == text.size()) {
    text = {};
  } else if (closing > 0 && space_or_tab(text[text.size() - 1 - closing])) {
    text = uc::trim_end(text.substr(0, text.size() - closing));
  }
  return Atx{static_cast<std::uint8_t>(run), std::string(text)};
}

// 1 for "===", 2 for "---", 0 when the line is no underline.
int underline_level(std::string_view line) {
  std::string_view rest = line.substr(after_three_spaces(line));
  // Most lines fail on their first character; trimming the end walks the whole line.
  if (rest.empty() || (rest.front() != '=' && rest.front() != '-')) return 0;
  rest = uc::trim_end(rest);
  if (run_length(rest, 0, rest.front()) != rest.size()) return 0;
  return rest.front() == '=' ? 1 : 2;
}

bool opens_list_item(std::string_view rest) {
  std::size_t marker = 0;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '*' || rest.front() == '+')) {
    marker = 1;
  } else {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 9 || digits >= rest.size()) return false;
    if (rest[digits] != '.' && rest[digits] != ')') return false;
    marker = digits + 1;
  }
  return marker == rest.size() || space_or_tab(rest[marker]);
}

}  // namespace

std::size_t quote_prefix_length(std::string_view line) {
  std::size_t at = 0;
  for (;;) {
    std::size_t i = at;
    std::size_t spaces = 0;
    while (spaces < 3 && i < line.size() && line[i] == ' ') {
      ++i;
      ++spaces;
    }
    if (i >= line.size() || line[i] != '>') return at;
    ++i;
    if (i < line.size() && line[i] == ' ') ++i;
    at = i;
  }
}

std::vector<ScannedLine> scan_lines(const std::vector<std::string_view>& lines) {
  std::vector<ScannedLine> out(lines.size());
  std::optional<Fence> fence;
  bool list_continues = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    ScannedLine& scanned = out[i];
    if (fence) {
      scanned.kind = LineKind::code;
      if (closes_fence(line, *fence)) fence.reset();
      continue;
    }
    if (auto opened = opens_fence(line)) {
      scanned.kind = LineKind::code;
      fence = opened;
      list_continues = false;
      continue;
    }
    // Only white space: nothing is left after trimming the start.
    if (uc::trim_start(line).empty()) {
      scanned.kind = LineKind::blank;
      continue;
    }
    const std::size_t indent = indentation(line);
    if (indent >= 4) {
      const LineKind previous = i == 0 ? LineKind::blank : out[i - 1].kind;
      const bool code = previous == LineKind::code || previous == LineKind::heading ||
                        previous == LineKind::underline || (previous == LineKind::blank && !list_continues);
      if (code) {
        scanned.kind = LineKind::code;
        continue;
      }
    }
    if (auto atx = atx_heading(line)) {
      scanned.kind = LineKind::heading;
      scanned.level = atx->level;
      scanned.heading_text = std::move(atx->text);
      list_continues = false;
      continue;
    }
    if (i > 0) {
      ScannedLine& above = out[i - 1];
      if (above.kind == LineKind::text && !above.list_item && !above.quoted) {
        if (const int level = underline_level(line)) {
          above.kind = LineKind::heading;
          above.level = static_cast<std::uint8_t>(level);
          above.heading_text = std::string(uc::trim(lines[i - 1]));
          scanned.kind = LineKind::underline;
          list_continues = false;
          continue;
        }
      }
    }
    scanned.kind = LineKind::text;
    const std::size_t quote = quote_prefix_length(line);
    scanned.quoted = quote > 0;
    scanned.list_item = opens_list_item(uc::trim_start(line.substr(quote)));
    list_continues = scanned.list_item || (list_continues && indent > 0 && !scanned.quoted);
  }
  return out;
}

}  // namespace nimbrel::markdown
