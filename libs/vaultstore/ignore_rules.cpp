/*
 * Turns the text of the two ignore files into compiled rules and decides with them whether a vault
 * path is ignored. load takes a stamp, reads both files and joins their rules; parse_rules cuts
 * the text into lines, parse_rule_line cuts a line into segments, and compile turns a named
 * segment into tokens. For a path, matches asks decide about the parent folders from the top and
 * then the path itself; decide tests the rules through match_segments, which pairs segments with
 * path components and leaves the characters to wildcard_match. Text is compared as code points, so
 * case counts.
 */
#include "libs/vaultstore/ignore_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/disk_moves.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::vaultstore {
namespace {

std::u32string decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto c = unicode::decode_utf8_char(bytes, pos);
    out.push_back(c.code_point);
    pos += c.length;
  }
  return out;
}

// A class from `pattern[open]` == '['; the index after its closing ']', or none
// when the '[' is a literal one.
std::optional<std::size_t> compile_class(std::u32string_view pattern, std::size_t open,
                                         WildcardToken& token) {
  std::size_t first = open + 1;
  token.kind = WildcardToken::Kind::char_class;
  if (first < pattern.size() && (pattern[first] == U'!' || pattern[first] == U'^')) {
    token.negated = true;
    ++first;
  }
  if (first >= pattern.size()) return std::nullopt;
  // A ']' in the first member position is a member.
  const std::size_t close = pattern.find(U']', first + 1);
  // A class that never closes makes the "[" literal. In "[]a]" the search began at the "a", so the
  // class holds "]" and "a"; in "[]" it finds nothing.
  if (close == std::u32string_view::npos) return std::nullopt;
  for (std::size_t m = first; m < close;) {
    // "a-c" becomes one range; the "-" in "[a-]" has no member after it and so counts as itself.
    if (m + 2 < close && pattern[m + 1] == U'-') {
      token.ranges.emplace_back(pattern[m], pattern[m + 2]);
      m += 3;
    } else {
      token.ranges.emplace_back(pattern[m], pattern[m]);
      ++m;
    }
  }
  return close + 1;
}

std::vector<WildcardToken> compile(std::u32string_view pattern) {
  std::vector<WildcardToken> tokens;
  for (std::size_t i = 0; i < pattern.size();) {
    WildcardToken token;
    const char32_t c = pattern[i];
    if (c == U'*') {
      token.kind = WildcardToken::Kind::any_run;
      ++i;
    } else if (c == U'?') {
      token.kind = WildcardToken::Kind::any_char;
      ++i;
    } else if (c == U'[') {
      if (auto next = compile_class(pattern, i, token)) {
        i = *next;
      } else {
        // compile_class may have set the kind and negated before it gave up, so the token starts
        // afresh.
        token = WildcardToken{};
        token.ch = U'[';
        ++i;
      }
    } else if (c == U'\\' && i + 1 < pattern.size()) {
      token.ch = pattern[i + 1];
      i += 2;
    } else {
      token.ch = c;
      ++i;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

bool single_matches(const WildcardToken& token, char32_t c) {
  switch (token.kind) {
    case WildcardToken::Kind::literal:
      return token.ch == c;
    case WildcardToken::Kind::any_char:
      return true;
    case WildcardToken::Kind::char_class: {
      bool in = false;
      for (const auto& [low, high] : token.ranges) {
        if (c >= low && c <= high) {
          in = true;
          break;
        }
      }
      return in != token.negated;
    }
    case WildcardToken::Kind::any_run:
      break;
  }
  return false;
}

bool match_from(const std::vector<RuleSegment>& segments, std::size_t s,
                const std::vector<std::u32string>& components, std::size_t c) {
  // The whole path has to be used up: "build" does not match "build/a.o" here, and matches covers
  // that by testing the parent folders.
  if (s == segments.size()) return c == components.size();
  const RuleSegment& segment = segments[s];
  if (segment.kind == RuleSegment::Kind::name) {
    return c < components.size() && wildcard_match(segment.tokens, components[c]) &&
           match_from(segments, s + 1, components, c + 1);
  }
  if (s + 1 == segments.size()) return c < components.size();
  for (std::size_t skip = c; skip <= components.size(); ++skip) {
    if (match_from(segments, s + 1, components, skip)) return true;
  }
  return false;
}

// The last rule matching decides; none: not ignored.
bool decide(const std::vector<IgnoreRule>& rules, const std::vector<std::u32string>& components,
            bool is_dir) {
  bool ignored = false;
  for (const auto& rule : rules) {
    if (rule.dir_only && !is_dir) continue;
    if (match_segments(rule.segments, components)) ignored = !rule.negated;
  }
  return ignored;
}

IgnoreStamp::File stamp_of(int root, std::string_view name) {
  auto st = stat_beneath(root, name);
  // Only a regular file is read for rules; anything else is no rule file.
  if (!st || !*st || !S_ISREG((*st)->st_mode)) return {};
  const auto& s = **st;
  return {true, static_cast<std::uint64_t>(s.st_size), file_time_of(s.st_mtim).time.time_since_epoch().count()};
}

bool file_differs(const IgnoreStamp::File& a, const IgnoreStamp::File& b) {
  if (!a.present && !b.present) return false;
  if (a.present != b.present) return true;
  return a.size != b.size || a.modified != b.modified;
}

}  // namespace

RuleSegment RuleSegment::name(std::u32string pattern) {
  RuleSegment segment;
  segment.kind = Kind::name;
  // Compiled first, since the next line moves the pattern's text away.
  segment.tokens = compile(pattern);
  segment.pattern = std::move(pattern);
  return segment;
}

bool IgnoreStamp::differs_from(const IgnoreStamp& other) const {
  return file_differs(shared, other.shared) || file_differs(local, other.local);
}

std::optional<IgnoreRule> parse_rule_line(std::u32string_view line) {
  if (line.empty()) return std::nullopt;
  // Trailing spaces go unless a backslash stands before one: "name\" followed by two spaces loses
  // the last, and compile reads the remaining pair as a literal space.
  while (!line.empty() && line.back() == U' ') {
    if (line.size() >= 2 && line[line.size() - 2] == U'\\') break;
    line.remove_suffix(1);
  }
  if (line.empty()) return std::nullopt;

  IgnoreRule rule;
  std::u32string_view pattern = line;
  // "#" is looked for only when there is no "!", so "!#x" negates the name "#x"; "\#x" begins with
  // neither and is a rule, not a comment.
  if (pattern.front() == U'!') {
    rule.negated = true;
    pattern.remove_prefix(1);
    if (pattern.empty()) return std::nullopt;
  } else if (pattern.front() == U'#') {
    return std::nullopt;
  }
  // This slash has to go before the search for others, or "build/" would count as anchored at the
  // root.
  if (pattern.back() == U'/') {
    rule.dir_only = true;
    pattern.remove_suffix(1);
    if (pattern.empty()) return std::nullopt;
  }
  if (pattern.find(U'/') != std::u32string_view::npos) {
    if (pattern.front() == U'/') pattern.remove_prefix(1);
  } else {
    rule.segments.push_back(RuleSegment::any_depth());
  }

  std::size_t start = 0;
  while (start <= pattern.size()) {
    std::size_t end = pattern.find(U'/', start);
    if (end == std::u32string_view::npos) end = pattern.size();
    const std::u32string_view piece = pattern.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (piece == U"**") {
      // A run of "**" means the same as one, and each extra one would multiply the tries in
      // match_from.
      if (rule.segments.empty() || rule.segments.back().kind != RuleSegment::Kind::any_depth) {
        rule.segments.push_back(RuleSegment::any_depth());
      }
    } else {
      rule.segments.push_back(RuleSegment::name(std::u32string(piece)));
    }
  }
  return rule;
}

std::optional<IgnoreRule> parse_rule_line(std::string_view line) {
  return parse_rule_line(std::u32string_view(decode(line)));
}

std::vector<IgnoreRule> parse_rules(std::string_view bytes) {
  const std::u32string text = decode(bytes);
  const std::u32string_view view = text;
  std::vector<IgnoreRule> rules;
  std::size_t start = 0;
  while (start < view.size()) {
    std::size_t end = view.find(U'\n', start);
    const bool terminated = end != std::u32string_view::npos;
    if (!terminated) end = view.size();
    std::u32string_view line = view.substr(start, end - start);
    start = end + 1;
    if (terminated && line.ends_with(U'\r')) line.remove_suffix(1);
    if (line.ends_with(U'\r')) line.remove_suffix(1);
    if (auto rule = parse_rule_line(line)) rules.push_back(std::move(*rule));
  }
  return rules;
}

// Each "*" first takes nothing; on a mismatch the latest one takes one character more and the
// tokens after it start over. With "*ab" on "aab", "b" fails at the second "a", so the star takes
// the first "a" and "ab" matches the rest. Going back to an earlier star is never needed, because
// the later one can take up the same characters.
bool wildcard_match(const std::vector<WildcardToken>& tokens, std::u32string_view component) {
  constexpr auto none = static_cast<std::size_t>(-1);
  std::size_t t = 0, c = 0, star = none, star_c = 0;
  while (c < component.size()) {
    if (t < tokens.size() && tokens[t].kind == WildcardToken::Kind::any_run) {
      star = t++;
      star_c = c;
    } else if (t < tokens.size() && single_matches(tokens[t], component[c])) {
      ++t;
      ++c;
    } else if (star != none) {
      t = star + 1;
      c = ++star_c;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == WildcardToken::Kind::any_run) ++t;
  return t == tokens.size();
}

bool match_segments(const std::vector<RuleSegment>& segments,
                    const std::vector<std::u32string>& components) {
  return match_from(segments, 0, components, 0);
}

bool IgnoreRules::matches(std::string_view path, bool is_dir) const {
  if (rules_.empty()) return false;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) pieces.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.empty()) return false;
  if (pieces.front() == ".nimbrel") return false;
  if (pieces.size() == 1 && pieces.front() == shared_ignore_file) return false;

  std::vector<std::u32string> components;
  components.reserve(pieces.size());
  for (auto piece : pieces) components.push_back(decode(piece));

  // An ignored folder hides everything in it: no negation below it counts.
  std::vector<std::u32string> ancestor;
  for (std::size_t k = 0; k + 1 < components.size(); ++k) {
    ancestor.push_back(components[k]);
    // This also catches files below a folder-only rule: with "build/", the path "build/a.o" is
    // ignored for its parent, though the rule does not apply to the file itself.
    if (decide(rules_, ancestor, true)) return true;
  }
  return decide(rules_, components, is_dir);
}

bool is_ignored_file(const IgnoreRules& rules, std::string_view path) {
  // The local file is tested by name because matches answers false for everything under
  // ".nimbrel".
  return path == local_ignore_file || rules.matches(path, false);
}

std::vector<IgnoreRule> read_rules_file(const std::filesystem::path& root, std::string_view name) {
  auto folder = open_vault_folder(root);
  if (!folder) return {};
  auto file = open_file_beneath(folder->get(), name, O_RDONLY);
  if (!file) return {};
  std::string bytes;
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(file->get(), block, sizeof block);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // A read that fails midway gives no rules, not the part read so far, whose last line could
      // be cut.
      return {};
    }
    bytes.append(block, static_cast<std::size_t>(n));
  }
  return parse_rules(bytes);
}

IgnoreStamp ignore_stamp(const std::filesystem::path& root) {
  auto folder = open_vault_folder(root);
  if (!folder) return {};
  return IgnoreStamp{stamp_of(folder->get(), shared_ignore_file),
                     stamp_of(folder->get(), local_ignore_file)};
}

std::pair<IgnoreStamp, std::shared_ptr<const IgnoreRules>> IgnoreRules::load(
    const std::filesystem::path& root) {
  // If a file changes between the stamp and the read, the stamp is the older one, so the next
  // comparison differs and loads again. Taken after the read, it could hide the change.
  IgnoreStamp stamp = ignore_stamp(root);
  std::vector<IgnoreRule> rules = read_rules_file(root, shared_ignore_file);
  std::vector<IgnoreRule> local = read_rules_file(root, local_ignore_file);
  // The local rules come last, and as the last match decides, they can override the shared ones.
  rules.insert(rules.end(), std::make_move_iterator(local.begin()),
               std::make_move_iterator(local.end()));
  return {stamp, std::make_shared<const IgnoreRules>(std::move(rules))};
}

}  // namespace nimbrel::vaultstore
