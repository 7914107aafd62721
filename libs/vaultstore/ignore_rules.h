#pragma once
// A vault's ignore rules: which files take no part in indexing and syncing.
// Two files feed one ordered list: ".nimbrelignore" at the vault root (shared,
// synced like any page), then ".nimbrel/ignore.local" (this device only). The
// line format follows the familiar ignore-file convention: "!" negates, "#"
// starts a comment, a trailing "/" means folders only, a "/" elsewhere anchors
// the pattern at the root, "**" stands for any number of folders, and "*", "?",
// "[...]" and "\" work within one path component.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::vaultstore {

inline constexpr std::string_view shared_ignore_file = ".nimbrelignore";
inline constexpr std::string_view local_ignore_file = ".nimbrel/ignore.local";

// One token of a compiled component pattern.
struct WildcardToken {
  enum class Kind { literal, any_char, any_run, char_class };
  Kind kind = Kind::literal;
  char32_t ch = 0;                                // literal
  bool negated = false;                           // char_class
  std::vector<std::pair<char32_t, char32_t>> ranges;  // char_class, inclusive
};

// One component of a rule: "**" (zero or more whole components) or a wildcard
// pattern for exactly one component.
struct RuleSegment {
  enum class Kind { any_depth, name };
  Kind kind = Kind::any_depth;
  std::u32string pattern;              // name: the pattern's scalar values
  std::vector<WildcardToken> tokens;   // name: the pattern compiled

  static RuleSegment any_depth() { return RuleSegment{}; }
  static RuleSegment name(std::u32string pattern);
};

struct IgnoreRule {
  std::vector<RuleSegment> segments;
  bool negated = false;   // the line began with "!"
  bool dir_only = false;  // the line ended with "/"
};

// What the two rule files looked like when rules were read from them.
struct IgnoreStamp {
  struct File {
    bool present = false;  // a regular file is there (a link, a pipe and the like are never read)
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // last write, nanoseconds since 1970
  };
  File shared;
  File local;

  // Whether either file was added, removed, resized or written since `other`.
  bool differs_from(const IgnoreStamp& other) const;
};

// The ordered rules of one vault; never changed once built.
class IgnoreRules {
 public:
  IgnoreRules() = default;
  explicit IgnoreRules(std::vector<IgnoreRule> rules) : rules_(std::move(rules)) {}

  // The stamp (taken first), then the rules of ".nimbrelignore" followed by those
  // of ".nimbrel/ignore.local".
  static std::pair<IgnoreStamp, std::shared_ptr<const IgnoreRules>> load(
      const std::filesystem::path& root);

  // Whether the vault path ("/"-separated) is ignored; `is_dir` when it names a
  // folder. Paths under ".nimbrel" and the root ".nimbrelignore" never are; a
  // path inside an ignored folder always is.
  bool matches(std::string_view path, bool is_dir) const;

  std::size_t size() const { return rules_.size(); }
  bool empty() const { return rules_.empty(); }
  const std::vector<IgnoreRule>& rules() const { return rules_; }

 private:
  std::vector<IgnoreRule> rules_;
};

// The test the store's operations, the rescan and the sync engine share: the
// per-device rule file itself (exact text) is always ignored; any other path is
// ignored when the rules ignore it as a file.
bool is_ignored_file(const IgnoreRules& rules, std::string_view path);

// One line (its terminator already removed) as a rule, or none for an empty,
// blank or comment line.
std::optional<IgnoreRule> parse_rule_line(std::u32string_view line);
std::optional<IgnoreRule> parse_rule_line(std::string_view line);

// Every rule of a file's text, in order (LF or CRLF line ends; invalid UTF-8
// read with U+FFFD in place).
std::vector<IgnoreRule> parse_rules(std::string_view bytes);

// The rules of the file at the vault path `name`; a missing or unreadable file
// (a symbolic link included) gives none, silently.
std::vector<IgnoreRule> read_rules_file(const std::filesystem::path& root, std::string_view name);

IgnoreStamp ignore_stamp(const std::filesystem::path& root);

// Whether a compiled component pattern matches the whole component.
bool wildcard_match(const std::vector<WildcardToken>& tokens, std::u32string_view component);

// Whether the segments match exactly these components.
bool match_segments(const std::vector<RuleSegment>& segments,
                    const std::vector<std::u32string>& components);

}  // namespace nimbrel::vaultstore
