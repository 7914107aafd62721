// JSON text to tokens, with nlohmann's SAX parser as the tokenizer. Positions come from an
// input iterator that counts the bytes the lexer has taken.
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/tape.h"

namespace nimbrel::json::detail {
namespace {

// An array or object at this level fails; the top-level value is level 1.
constexpr std::size_t depth_limit = 128;

class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_ = nullptr;
  std::size_t* taken_ = nullptr;
};

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The text between `after` and `before` in `text` (empty when `after` is absent).
std::string_view between(std::string_view text, std::string_view after, std::string_view before) {
  const auto start = text.find(after);
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start + after.size());
  return text.substr(0, text.find(before));
}

class TapeBuilder {
 public:
  using json = nlohmann::json;

  TapeBuilder(std::string_view text, const std::size_t& taken, std::size_t budget)
      : text_(text), taken_(taken), budget_(budget) {}

  Tape take() { return std::move(tape_); }
  bool failed() const { return !tape_.tokens.empty() && tape_.tokens.back().type == TokenType::error; }

  bool null() { return value(make(TokenType::null, token_end())); }
  bool boolean(bool v) {
    Token t = make(TokenType::boolean, token_end());
    t.boolean = v;
    return value(std::move(t));
  }
  bool number_integer(json::number_integer_t v) {
    if (v >= 0) return number_unsigned(static_cast<json::number_unsigned_t>(v));
    Token t = make(TokenType::signed_integer, number_end());
    t.signed_value = v;
    return value(std::move(t));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    Token t = make(TokenType::unsigned_integer, number_end());
    t.unsigned_value = v;
    return value(std::move(t));
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    Token t = make(TokenType::floating, number_end());
    t.float_value = v;
    return value(std::move(t));
  }
  bool string(json::string_t& v) {
    if (!room(v.size())) return too_large();
    count_element();
    tape_.push_text(TokenType::string, v, token_end());
    return true;
  }
  bool binary(json::binary_t&) { return false; }  // the JSON parser never produces one
  bool start_object(std::size_t) { return open(TokenType::begin_object); }
  bool start_array(std::size_t) { return open(TokenType::begin_array); }
  bool end_object() { return close(TokenType::end_object); }
  bool end_array() { return close(TokenType::end_array); }
  bool key(json::string_t& k) {
    if (!room(k.size())) return too_large();
    ++tape_.tokens[open_.back()].count;
    tape_.push_text(TokenType::key, k, token_end());
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    const bool at_end = position > text_.size();
    const std::size_t stop = std::min(position, text_.size());
    fail(stop == 0 ? npos : stop - 1, syntax_message(ex, at_end, stop, last_token));
    return false;
  }

  void fail(std::size_t offset, std::string_view message) { tape_.push_text(TokenType::error, message, offset); }

  // The lexer treats a NUL byte as the end of input; anything from there on is trailing.
  void check_rest() {
    if (failed() || tape_.tokens.empty()) return;
    std::size_t at = tape_.tokens.back().offset + 1;
    while (at < text_.size() && is_whitespace(text_[at])) ++at;
    if (at < text_.size()) fail(at, "trailing characters");
  }

 private:
  static Token make(TokenType type, std::size_t offset) {
    Token t;
    t.type = type;
    t.offset = offset;
    return t;
  }

  std::size_t token_end() const { return taken_ == 0 ? npos : taken_ - 1; }
  // The lexer reads one character past a number, unless the text ended there.
  std::size_t number_end() const {
    std::size_t end = taken_;
    if (end > 0 && !is_number_char(text_[end - 1])) --end;
    return end == 0 ? npos : end - 1;
  }

  bool value(Token t) {
    if (!room(0)) return too_large();
    count_element();
    tape_.tokens.push_back(t);
    return true;
  }

  // Past the budget the rest of the text is not read: a huge document costs no more than
  // the budget, whatever its shape. The tape grows by doubling, but never past what the
  // budget allows, and always keeps room for the error token that ends it.
  static constexpr std::size_t spare_text = 32;

  template <class V>
  bool grow(V& v, std::size_t more, std::size_t element, std::size_t others) {
    if (v.size() + more <= v.capacity()) return true;
    const std::size_t affordable = budget_ > others ? (budget_ - others) / element : 0;
    if (v.size() + more > affordable) return false;
    v.reserve(std::min(std::max(v.size() + more, v.capacity() * 2), affordable));
    return true;
  }

  bool room(std::size_t text) {
    return grow(tape_.tokens, 2, sizeof(Token), tape_.texts.capacity()) &&
           grow(tape_.texts, text + spare_text, 1, tape_.tokens.capacity() * sizeof(Token));
  }

  bool too_large() {
    fail(token_end(), "document too large");
    return false;
  }

  void count_element() {
    if (!open_.empty() && tape_.tokens[open_.back()].type == TokenType::begin_array) {
      ++tape_.tokens[open_.back()].count;
    }
  }

  bool open(TokenType type) {
    count_element();
    if (open_.size() + 1 >= depth_limit) {
      fail(token_end(), "recursion limit exceeded");
      return false;
    }
    if (!room(0)) return too_large();
    open_.push_back(tape_.tokens.size());
    Token t = Tape::begin(type);
    t.offset = token_end();
    tape_.tokens.push_back(t);
    return true;
  }

  bool close(TokenType type) {
    if (!room(0)) return too_large();
    tape_.tokens[open_.back()].match = tape_.tokens.size();
    open_.pop_back();
    tape_.tokens.push_back(make(type, token_end()));
    return true;
  }

  char last_significant_before(std::size_t end) const {
    while (end > 0) {
      const char c = text_[--end];
      if (!is_whitespace(c)) return c;
    }
    return '\0';
  }

  std::string end_of_input_message() const {
    const char last = last_significant_before(text_.size());
    if (open_.empty() || last == ',' || last == ':') return "EOF while parsing a value";
    return tape_.tokens[open_.back()].type == TokenType::begin_array ? "EOF while parsing a list"
                                                              : "EOF while parsing an object";
  }

  // Words the parser's complaint the way the rest of the reader's messages read.
  std::string syntax_message(const nlohmann::detail::exception& ex, bool at_end, std::size_t stop,
                             const std::string& last_token) const {
    if (ex.id == 406) return "number out of range";
    const std::string_view what = ex.what();
    if (contains(what, "; expected end of input")) return "trailing characters";

    if (contains(what, "; last read: ")) {
      const std::string_view lexer = between(what, " - ", "; last read: ");
      if (lexer.starts_with("invalid string: missing closing quote")) {
        return "EOF while parsing a string";
      }
      if (lexer.starts_with("invalid string: control character")) {
        return "control character (\\u0000-\\u001F) found while parsing a string";
      }
      if (lexer.starts_with("invalid string: ill-formed UTF-8")) {
        return "invalid unicode code point";
      }
      if (contains(lexer, "must be followed by U+DC00")) {
        return "lone leading surrogate in hex escape";
      }
      if (contains(lexer, "must follow U+D800")) return "lone trailing surrogate in hex escape";
      if (lexer.starts_with("invalid string")) return "invalid escape";
      if (at_end) return "EOF while parsing a value";
      if (lexer.starts_with("invalid number")) return "invalid number";
      if (!last_token.empty() && (last_token.front() == 't' || last_token.front() == 'f' ||
                                  last_token.front() == 'n')) {
        return "expected ident";
      }
      return "expected value";
    }

    const std::string_view unexpected = between(what, "unexpected ", ";");
    if (unexpected == "end of input" && at_end) return end_of_input_message();
    if ((unexpected == "']'" || unexpected == "'}'") && stop > 0 &&
        last_significant_before(stop - 1) == ',') {
      return "trailing comma";
    }
    const std::string_view context = between(what, "while parsing ", " - ");
    if (context == "object key") return "key must be a string";
    if (context == "object separator") return "expected `:`";
    if (context == "array") return "expected `,` or `]`";
    if (context == "object") return "expected `,` or `}`";
    return "expected value";
  }

  std::string_view text_;
  const std::size_t& taken_;
  std::size_t budget_;
  Tape tape_;
  std::vector<std::size_t> open_;
};

}  // namespace

Tape tape_from_text(std::string_view text, std::size_t budget) {
  std::size_t taken = 0;
  TapeBuilder builder(text, taken, budget);
  // A byte-order mark is not whitespace here, though the lexer would skip it.
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) {
    builder.fail(0, "expected value");
    return builder.take();
  }
  try {
    const CountingIterator first(text.data(), &taken);
    const CountingIterator last(text.data() + text.size(), &taken);
    nlohmann::json::sax_parse(first, last, &builder);
    builder.check_rest();
  } catch (const std::exception& e) {
    if (!builder.failed()) builder.fail(taken == 0 ? npos : taken - 1, e.what());
  }
  return builder.take();
}

}  // namespace nimbrel::json::detail
