/*
 * Works in two passes: read_tokens cuts the text into finished terms and bare operators, then
 * build_match_expression joins them so that an operator stands only between two terms. A closed
 * phrase becomes a term at once, while everything else goes through add_word, which sorts out
 * operators, stars and parentheses. Term text leaves quote_term in its final form, so the second
 * pass decides only about operators and spaces.
 */
#include "libs/search/match_expression.h"

#include <optional>
#include <vector>

#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::search {

namespace {

struct Token {
  std::string text;
  bool is_operator;
};

// Sets length even when the answer is false: read_tokens steps over the character by it, so a zero
// length would stall its loops.
bool white_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto c = unicode::decode_utf8_char(text, pos);
  length = c.length;
  return c.valid && unicode::is_white_space(c.code_point);
}

std::optional<std::string_view> operator_word(std::string_view word) {
  if (word == "OR" || word == "AND" || word == "NOT") return word;
  return std::nullopt;
}

// One word outside a phrase: an operator, a term or nothing.
void add_word(std::string_view word, std::vector<Token>& tokens) {
  while (word.starts_with('"')) word.remove_prefix(1);
  // Checked before stars and parentheses are stripped, so OR* and (OR) become terms, not
  // operators.
  if (auto op = operator_word(word)) {
    tokens.push_back({std::string(*op), true});
    return;
  }
  const bool prefix = word.ends_with('*');
  if (prefix) {
    // Stars first, then parentheses: "a*)" is no prefix word and keeps its star.
    while (word.ends_with('*')) word.remove_suffix(1);
  }
  while (word.starts_with('(') || word.starts_with(')')) word.remove_prefix(1);
  while (word.ends_with('(') || word.ends_with(')')) word.remove_suffix(1);
  // A word of punctuation alone adds no token; an operator before it then waits for the next real
  // term.
  if (has_word_char(word)) tokens.push_back({quote_term(word, prefix), false});
}

std::vector<Token> read_tokens(std::string_view text) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    if (white_space_at(text, pos, length)) {
      pos += length;
      continue;
    }
    if (text[pos] == '"') {
      const std::size_t close = text.find('"', pos + 1);
      if (close != std::string_view::npos) {
        const std::string_view phrase = text.substr(pos + 1, close - pos - 1);
        std::size_t after = close + 1;
        bool prefix = false;
        while (after < text.size() && text[after] == '*') {
          prefix = true;
          ++after;
        }
        // Pushed without asking operator_word, so OR inside a phrase is searched for as a word.
        if (has_word_char(phrase)) tokens.push_back({quote_term(phrase, prefix), false});
        pos = after;
        continue;
      }
    }
    const std::size_t start = pos;
    while (pos < text.size()) {
      // A quote at the start has no partner, or the phrase branch would have taken it; it joins
      // the word and add_word strips it. Further on, a quote ends the word.
      if (text[pos] == '"' && pos != start) break;
      if (white_space_at(text, pos, length)) break;
      pos += length;
    }
    add_word(text.substr(start, pos - start), tokens);
    if (pos < text.size() && text[pos] == '"') {
      // A quote with a partner later opens a phrase next; a lone one is dropped.
      if (text.find('"', pos + 1) == std::string_view::npos) ++pos;
    }
  }
  return tokens;
}

}  // namespace

bool has_word_char(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = unicode::decode_utf8_char(text, pos);
    if (c.valid && unicode::is_alphanumeric(c.code_point)) return true;
    pos += c.length;
  }
  return false;
}

std::string quote_term(std::string_view text, bool prefix) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  if (prefix) out += '*';
  return out;
}

std::string build_match_expression(std::string_view text) {
  std::string out;
  std::optional<std::string> pending;
  bool wrote_term = false;
  for (Token& token : read_tokens(text)) {
    if (token.is_operator) {
      // The last operator in a run wins, and one with no term before or after it is dropped: NOT a
      // OR AND b OR gives "a" AND "b".
      if (wrote_term) pending = std::move(token.text);
      continue;
    }
    if (pending) {
      out += ' ';
      out += *pending;
      pending.reset();
    }
    if (wrote_term) out += ' ';
    out += token.text;
    wrote_term = true;
  }
  return out;
}

}  // namespace nimbrel::search
