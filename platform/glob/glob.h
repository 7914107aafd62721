#pragma once
// Path patterns over slash-separated relative paths: "*" matches a run of characters within
// one component, "?" one character other than "/", "[...]" a character class ("!" or "^"
// negates, "a-z" ranges), "{a,b}" alternatives (nested allowed), and a component that is
// exactly "**" any number of components ("a/**/b" matches "a/b"; a trailing "/**" matches
// everything below, not the folder itself). Leading dots get no special treatment, matching
// is byte-wise and case-sensitive, and a backslash is an ordinary character.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace nimbrel::glob {

class Pattern {
 public:
  // Fails with a short reason for an unclosed "[" or "{", a stray "}", or braces that stand
  // for more than 1,024 alternatives ("too many alternatives").
  static Result<Pattern, std::string> compile(std::string_view text);
  bool matches(std::string_view path) const;
  const std::string& text() const { return text_; }

  struct Token {
    enum class Kind : std::uint8_t { literal, star, one, set, globstar_dir, globstar_rest };
    Kind kind = Kind::literal;
    char c = 0;
    bool negate = false;
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
  };

 private:
  std::string text_;
  std::vector<std::vector<Token>> alternatives_;
};

// Several patterns; a path matches the set when it matches any of them.
class GlobSet {
 public:
  Result<void, std::string> add(std::string_view pattern);
  bool matches(std::string_view path) const;
  bool empty() const { return patterns_.empty(); }

 private:
  std::vector<Pattern> patterns_;
};

}  // namespace nimbrel::glob
