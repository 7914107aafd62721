/*
 * Compiles path patterns in two stages and matches paths against the result. Braces are first
 * expanded into brace-free texts, then each text becomes its own token list, so the matcher never
 * meets a brace. A path matches when one of the lists accepts all of it; the lists are tried in
 * order, each with a fresh memo of failures. An error from either stage goes up to the caller as a
 * short text, and a set that refuses a pattern keeps the ones it already had.
 */
#include "platform/glob/glob.h"

#include <algorithm>

namespace nimbrel::glob {
namespace {

using Token = Pattern::Token;
using Kind = Token::Kind;

Token tok(Kind kind, char c = 0) {
  Token t;
  t.kind = kind;
  t.c = c;
  return t;
}


// The index of the "}" closing the "{" at `open`, or npos.
std::size_t closing_brace(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '[') {
      // The search starts two past the "[" so that a "]" directly after it counts as a member.
      // Braces and commas inside a class are thus jumped over; a "[" with no end is passed as a
      // single character.
      const std::size_t end = text.find(']', i + 2);
      if (end != std::string_view::npos) i = end;
      continue;
    }
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// Braces multiply: a pattern of a few dozen pairs would stand for more texts than memory holds.
constexpr std::size_t max_alternatives = 1024;

// Every brace-free text the pattern stands for, in order.
Result<std::vector<std::string>, std::string> expand(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') {
      const std::size_t end = text.find(']', i + 2);
      if (end != std::string_view::npos) i = end;
      continue;
    }
    // The first "{" deals with the rest of the text and returns, so a "}" met here has no opening
    // before it.
    if (text[i] == '}') return fail(std::string("unmatched }"));
    if (text[i] != '{') continue;
    const std::size_t close = closing_brace(text, i);
    if (close == std::string_view::npos) return fail(std::string("unclosed {"));
    std::vector<std::string_view> options;
    int depth = 0;
    std::size_t start = i + 1;
    for (std::size_t j = i + 1; j < close; ++j) {
      if (text[j] == '{') ++depth;
      if (text[j] == '}') --depth;
      if (text[j] == ',' && depth == 0) {
        options.push_back(text.substr(start, j - start));
        start = j + 1;
      }
    }
    options.push_back(text.substr(start, close - start));
    std::vector<std::string> out;
    // The tail is expanded once and joined to every option. Each option is expanded together with
    // the text before the brace, which opens nested groups: "{a,b{c,d}}" gives "a", then "b{c,d}"
    // gives "bc" and "bd".
    auto tails = expand(text.substr(close + 1));
    if (!tails) return tails;
    for (const std::string_view option : options) {
      std::string head(text.substr(0, i));
      head += option;
      auto heads = expand(head);
      if (!heads) return heads;
      // Both factors have passed this same limit, so the product cannot overflow, and `out` never
      // grows beyond it, so the subtraction cannot wrap. Ten pairs of two make exactly 1,024 and
      // pass; an eleventh is refused before its texts are joined.
      if (heads->size() * tails->size() > max_alternatives - out.size()) {
        return fail(std::string("too many alternatives"));
      }
      for (const auto& h : *heads) {
        for (const auto& t : *tails) out.push_back(h + t);
      }
    }
    return out;
  }
  return std::vector<std::string>{std::string(text)};
}

Result<std::vector<Token>, std::string> tokens(std::string_view text) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool component_start = i == 0 || text[i - 1] == '/';
    // Two stars are special only as a whole component. In "a**" they fall through to the branch
    // below and act as one star.
    if (c == '*' && component_start && i + 1 < text.size() && text[i + 1] == '*' &&
        (i + 2 == text.size() || text[i + 2] == '/')) {
      if (i + 2 == text.size()) {
        out.push_back(tok(Kind::globstar_rest));
        ++i;
      } else {
        out.push_back(tok(Kind::globstar_dir));
        i += 2;
      }
      continue;
    }
    if (c == '*') {
      // A component that is a lone "*" names something: it does not match an empty one.
      const bool whole = component_start && (i + 1 == text.size() || text[i + 1] == '/');
      // A star after a star adds nothing but search work, so runs collapse into one. The '1' marks
      // a star that must take at least one character.
      if (out.empty() || out.back().kind != Kind::star) out.push_back(tok(Kind::star, whole ? '1' : 0));
      continue;
    }
    if (c == '?') {
      out.push_back(tok(Kind::one));
      continue;
    }
    if (c == '[') {
      Token set = tok(Kind::set);
      std::size_t j = i + 1;
      if (j < text.size() && (text[j] == '!' || text[j] == '^')) {
        set.negate = true;
        ++j;
      }
      const std::size_t first = j;
      // A "]" in first place is a member, not the end. A "-" just before the closing "]" is a
      // member too: "[a-]" holds "a" and "-".
      for (; j < text.size() && (text[j] != ']' || j == first); ++j) {
        const auto lo = static_cast<unsigned char>(text[j]);
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          set.ranges.emplace_back(lo, static_cast<unsigned char>(text[j + 2]));
          j += 2;
        } else {
          set.ranges.emplace_back(lo, lo);
        }
      }
      if (j >= text.size()) return fail(std::string("unclosed ["));
      out.push_back(std::move(set));
      i = j;
      continue;
    }
    out.push_back(tok(Kind::literal, c));
  }
  return out;
}

bool in_set(const Token& set, char c) {
  // Compared as unsigned bytes, as the ranges are stored, so bytes above 127 sort after ASCII. A
  // range written backwards, such as "z-a", holds nothing.
  const auto u = static_cast<unsigned char>(c);
  const bool hit = std::any_of(set.ranges.begin(), set.ranges.end(),
                               [u](const auto& r) { return r.first <= u && u <= r.second; });
  return hit != set.negate;
}

// Iterative matching with memo of failed (token, position) pairs, so no pattern is exponential.
bool match(const std::vector<Token>& toks, std::string_view s, std::size_t t, std::size_t p,
           std::vector<std::uint8_t>& dead) {
  // Positions run from 0 to s.size() inclusive, hence the extra column that keeps the keys of
  // neighbouring tokens apart.
  const std::size_t width = s.size() + 1;
  const auto key = [&](std::size_t a, std::size_t b) { return a * width + b; };
  if (dead[key(t, p)]) return false;
  bool ok = false;
  if (t == toks.size()) {
    ok = p == s.size();
  } else {
    const Token& tok = toks[t];
    switch (tok.kind) {
      case Kind::literal:
        ok = p < s.size() && s[p] == tok.c && match(toks, s, t + 1, p + 1, dead);
        break;
      case Kind::one:
        ok = p < s.size() && s[p] != '/' && match(toks, s, t + 1, p + 1, dead);
        break;
      case Kind::set:
        ok = p < s.size() && s[p] != '/' && in_set(tok, s[p]) && match(toks, s, t + 1, p + 1, dead);
        break;
      case Kind::star:
        if (tok.c == '1' && (p == s.size() || s[p] == '/')) break;
        for (std::size_t q = tok.c == '1' ? p + 1 : p;; ++q) {
          if (match(toks, s, t + 1, q, dead)) {
            ok = true;
            break;
          }
          // The rest has just been tried at this position, so a star may end in front of a "/" but
          // cannot pass over it.
          if (q == s.size() || s[q] == '/') break;
        }
        break;
      case Kind::globstar_rest:
        ok = true;
        break;
      case Kind::globstar_dir:
        // Zero or more whole components, each with its slash.
        for (std::size_t q = p;;) {
          if (match(toks, s, t + 1, q, dead)) {
            ok = true;
            break;
          }
          const std::size_t slash = s.find('/', q);
          if (slash == std::string_view::npos) break;
          q = slash + 1;
        }
        break;
    }
  }
  // Failures are all that needs remembering, because a success ends the whole search at once.
  if (!ok) dead[key(t, p)] = 1;
  return ok;
}

}  // namespace

Result<Pattern, std::string> Pattern::compile(std::string_view text) {
  auto expanded = expand(text);
  if (!expanded) return fail(std::move(expanded.error()));
  Pattern pattern;
  pattern.text_ = std::string(text);
  for (const auto& alternative : *expanded) {
    auto toks = tokens(alternative);
    if (!toks) return fail(std::move(toks.error()));
    pattern.alternatives_.push_back(std::move(*toks));
  }
  return pattern;
}

bool Pattern::matches(std::string_view path) const {
  for (const auto& toks : alternatives_) {
    // One row more than there are tokens, for the state after the last one. The memo holds for
    // this list and this path alone.
    std::vector<std::uint8_t> dead((toks.size() + 1) * (path.size() + 1), 0);
    if (match(toks, path, 0, 0, dead)) return true;
  }
  return false;
}

Result<void, std::string> GlobSet::add(std::string_view pattern) {
  auto compiled = Pattern::compile(pattern);
  if (!compiled) return fail(std::move(compiled.error()));
  patterns_.push_back(std::move(*compiled));
  return {};
}

bool GlobSet::matches(std::string_view path) const {
  return std::any_of(patterns_.begin(), patterns_.end(), [&](const Pattern& p) { return p.matches(path); });
}

}  // namespace nimbrel::glob
