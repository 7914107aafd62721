/*
 * Walks a flat tape of tokens as a forward-only cursor, whether the tape came from text, a parsed
 * value or a captured Fragment. next_ is the token to read next, touched_ the one last looked at,
 * which gives error() its position, and open_ holds the begin tokens of the containers entered.
 * Callers peek() at the kind, then call the matching read or enter method, and loop with
 * next_key() or next_element() until the container ends. A syntax error is itself a token,
 * reported when the cursor reaches it or when a container it cut short is skipped or captured.
 */
#include "platform/json/reader.h"

#include <cassert>

#include <nlohmann/json.hpp>

#include "platform/json/messages.h"

namespace nimbrel::json {

using detail::npos;
using detail::Tape;
using detail::Token;
using detail::TokenType;

namespace {

// The starting values are also the answer for empty text or an unknown offset, so the line of a
// text error is never 0.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line and column after consuming the byte at `offset`: a line feed starts a new line, and
// the column counts characters (UTF-8 continuation bytes are not counted).
Position position_of(std::string_view text, std::size_t offset) {
  Position p;
  if (offset == npos || text.empty()) return p;
  const std::size_t end = std::min(offset + 1, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++p.line;
      p.column = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++p.column;
    }
  }
  return p;
}

bool is_begin(const Token& t) { return t.type == TokenType::begin_object || t.type == TokenType::begin_array; }
bool has_text(const Token& t) {
  return t.type == TokenType::string || t.type == TokenType::key || t.type == TokenType::error;
}

// Appends `part` to `out`, moving the indices of its matching pairs and texts along.
void append_tokens(Tape& out, const Tape& part) {
  // Both bases must be taken before anything is appended. If an object's begin and key are already
  // in `out`, base is 2, and the match of an appended [1] moves from 2 to 4. Token offsets stay as
  // they are, because a reader over a fragment reports no positions.
  const std::size_t base = out.tokens.size();
  const std::size_t text_base = out.texts.size();
  out.texts += part.texts;
  for (Token t : part.tokens) {
    if (is_begin(t) && t.match != npos) t.match += base;
    if (has_text(t)) t.text_at += text_base;
    out.tokens.push_back(t);
  }
}

// The match is filled in by the caller once the index of the end token is known.
Token begin_token(TokenType type, std::size_t count) {
  Token t = Tape::begin(type);
  t.count = static_cast<std::uint32_t>(count);
  return t;
}

Token end_token(TokenType type) {
  Token t;
  t.type = type;
  return t;
}

}  // namespace

// One default token, since a reader over an empty tape would answer peek() with the misuse error.
Fragment::Fragment() { tokens_.tokens.resize(1); }

// Lays out begin, then key and value tokens for each member, then end. Members keep their order,
// and duplicate keys are all kept.
Fragment Fragment::object(std::vector<std::pair<std::string, Fragment>> members) {
  Tape tape;
  tape.tokens.push_back(begin_token(TokenType::begin_object, members.size()));
  for (auto& [key, value] : members) {
    tape.push_text(TokenType::key, key);
    append_tokens(tape, value.tokens_);
  }
  // The size before the push is the index the end token will get: one member with a scalar value
  // gives begin 0, key 1, value 2 and match 3.
  tape.tokens.front().match = tape.tokens.size();
  tape.tokens.push_back(end_token(TokenType::end_object));
  return Fragment(std::move(tape));
}

Fragment Fragment::array(std::vector<Fragment> elements) {
  Tape tape;
  tape.tokens.push_back(begin_token(TokenType::begin_array, elements.size()));
  for (Fragment& element : elements) append_tokens(tape, element.tokens_);
  tape.tokens.front().match = tape.tokens.size();
  tape.tokens.push_back(end_token(TokenType::end_array));
  return Fragment(std::move(tape));
}

Reader Reader::from_text(std::string_view text, ReadOptions options) {
  return Reader(detail::tape_from_text(text, options.tape_budget), text, Dialect::text, options);
}

Reader Reader::from_value(const nlohmann::json& value, ReadOptions options) {
  return Reader(detail::tape_from_value(value), {}, Dialect::value, options);
}

Reader Reader::from_fragment(Fragment fragment, ReadOptions options) {
  return Reader(std::move(fragment.tokens_), {}, Dialect::content, options);
}

// Uses touched_ rather than next_, because a value already read lies behind the cursor and the
// message should point at it. Readers not made from text leave the line at 0, so their messages
// carry no position.
Error Reader::error(std::string message) const {
  Error e{std::move(message)};
  if (dialect_ == Dialect::text) {
    const std::size_t offset = touched_ < tape_.tokens.size() ? tape_.tokens[touched_].offset : npos;
    const Position p = position_of(text_, offset);
    e.line = p.line;
    e.column = p.column;
  }
  return e;
}

// The token's own text is the reason, and the position is the token's own, whatever touched_ says.
Error Reader::token_error(const Token& token) const {
  Error e{std::string(tape_.text(token))};
  if (dialect_ == Dialect::text) {
    const Position p = position_of(text_, token.offset);
    e.line = p.line;
    e.column = p.column;
  }
  return e;
}

Error Reader::misuse() const { return error("reader used out of order"); }

// Leaves next_ where it is, so peeking again gives the same answer, and an error token keeps being
// reported. A key or an end token here means that next_key() or next_element() should have been
// called first.
Result<Kind, Error> Reader::peek() {
  if (next_ >= tape_.tokens.size()) return fail(misuse());
  touched_ = next_;
  const Token& t = tape_.tokens[next_];
  switch (t.type) {
    case TokenType::null: return Kind::null;
    case TokenType::boolean: return Kind::boolean;
    case TokenType::unsigned_integer: return Kind::unsigned_integer;
    case TokenType::signed_integer: return Kind::signed_integer;
    case TokenType::floating: return Kind::floating;
    case TokenType::string: return Kind::string;
    case TokenType::begin_array: return Kind::array;
    case TokenType::begin_object: return Kind::object;
    case TokenType::error: return fail(token_error(t));
    case TokenType::key:
    case TokenType::end_array:
    case TokenType::end_object: break;
  }
  return fail(misuse());
}

// Reading out of order is a bug in the decoder; it must still not touch memory it should not.
const Token& Reader::take() {
  // Stands in for a token past the end when asserts are off; static because a reference to it is
  // returned.
  static const Token none{};
  assert(next_ < tape_.tokens.size());
  if (next_ >= tape_.tokens.size()) return none;
  touched_ = next_;
  return tape_.tokens[next_++];
}

void Reader::read_null() {
  [[maybe_unused]] const Token& t = take();
  assert(t.type == TokenType::null);
}

// Expects that peek() has just returned Kind::boolean. Like the other scalar reads, it checks the
// type only by assert.
bool Reader::read_bool() {
  const Token& t = take();
  assert(t.type == TokenType::boolean);
  return t.boolean;
}

std::uint64_t Reader::read_unsigned() {
  const Token& t = take();
  assert(t.type == TokenType::unsigned_integer);
  return t.unsigned_value;
}

std::int64_t Reader::read_signed() {
  const Token& t = take();
  assert(t.type == TokenType::signed_integer);
  return t.signed_value;
}

double Reader::read_double() {
  const Token& t = take();
  assert(t.type == TokenType::floating);
  return t.float_value;
}

std::string Reader::read_string() {
  assert(next_ < tape_.tokens.size() && tape_.tokens[next_].type == TokenType::string);
  // Looking up a text only makes sense for a token that has one, so the type is tested even
  // without asserts. A token of another type is consumed and gives an empty string.
  if (next_ >= tape_.tokens.size() || tape_.tokens[next_].type != TokenType::string) {
    take();
    return {};
  }
  touched_ = next_;
  return std::string(tape_.text(tape_.tokens[next_++]));
}

void Reader::enter_object() {
  assert(next_ < tape_.tokens.size() && tape_.tokens[next_].type == TokenType::begin_object);
  // The push comes before take(), which advances next_. Only real begin tokens are pushed, so
  // extra_elements() can rely on the count of the innermost one.
  if (next_ < tape_.tokens.size() && tape_.tokens[next_].type == TokenType::begin_object) open_.push_back(next_);
  take();
}

void Reader::enter_array() {
  assert(next_ < tape_.tokens.size() && tape_.tokens[next_].type == TokenType::begin_array);
  if (next_ < tape_.tokens.size() && tape_.tokens[next_].type == TokenType::begin_array) open_.push_back(next_);
  take();
}

// Consumes the key, after which the caller must read or skip exactly one value before calling
// again; a value token found here is misuse. The end of the object is a success holding an empty
// optional, and it closes the object. The key is returned as a view, not a copy.
Result<std::optional<std::string_view>, Error> Reader::next_key() {
  if (next_ >= tape_.tokens.size() || open_.empty()) return fail(misuse());
  touched_ = next_;
  const Token& t = tape_.tokens[next_];
  switch (t.type) {
    case TokenType::error:
      return fail(token_error(t));
    case TokenType::end_object:
      ++next_;
      open_.pop_back();
      return std::optional<std::string_view>();
    case TokenType::key:
      ++next_;
      return std::optional<std::string_view>(tape_.text(t));
    default:
      return fail(misuse());
  }
}

// True means that an element is waiting and has not been consumed, so calling again without
// reading it returns true again. False consumes the end token and closes the array.
Result<bool, Error> Reader::next_element() {
  if (next_ >= tape_.tokens.size() || open_.empty()) return fail(misuse());
  touched_ = next_;
  const Token& t = tape_.tokens[next_];
  switch (t.type) {
    case TokenType::error:
      return fail(token_error(t));
    case TokenType::end_array:
      ++next_;
      open_.pop_back();
      return false;
    case TokenType::key:
    case TokenType::end_object:
      return fail(misuse());
    default:
      return true;
  }
}

// Zero for a scalar or at the end of the tape, as well as for an empty container.
std::size_t Reader::peeked_length() const {
  return next_ < tape_.tokens.size() && is_begin(tape_.tokens[next_]) ? tape_.tokens[next_].count : 0;
}

// Passes over a whole container in one jump, without visiting its contents: for [1,2] at index 0
// the match is 3 and next_ becomes 4. The container was never entered, so open_ does not change.
Result<void, Error> Reader::skip() {
  auto kind = peek();
  if (!kind) return fail(kind.error());
  const Token& t = tape_.tokens[next_];
  if (t.type != TokenType::begin_array && t.type != TokenType::begin_object) {
    ++next_;
    return {};
  }
  if (t.match == npos) {  // cut short by a syntax error, which is the last token
    touched_ = tape_.tokens.size() - 1;
    return fail(token_error(tape_.tokens.back()));
  }
  touched_ = t.match;
  next_ = t.match + 1;
  return {};
}

// Builds the tree in a loop with its own stack of open containers, so deep nesting does not use up
// the call stack here. The pointers in `open` stay valid because only the innermost container
// receives values.
Result<nlohmann::json, Error> Reader::read_value() {
  nlohmann::json root;
  std::vector<nlohmann::json*> open;
  std::string key;
  const auto place = [&](nlohmann::json value) -> nlohmann::json* {
    if (open.empty()) {
      root = std::move(value);
      return &root;
    }
    nlohmann::json& parent = *open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // With duplicate keys the last value wins. A single key variable is enough for all levels,
    // since each key is used by the value right after it, before a nested key can overwrite it.
    nlohmann::json& slot = parent[key];
    slot = std::move(value);
    return &slot;
  };
  do {
    if (next_ >= tape_.tokens.size()) return fail(misuse());
    touched_ = next_;
    const Token& t = tape_.tokens[next_++];
    switch (t.type) {
      case TokenType::error:
        // Steps back so that the cursor stays on the error token and later calls report it again.
        --next_;
        return fail(token_error(t));
      case TokenType::begin_object:
        open.push_back(place(nlohmann::json::object()));
        break;
      case TokenType::begin_array:
        open.push_back(place(nlohmann::json::array()));
        break;
      case TokenType::end_object:
      case TokenType::end_array:
        if (open.empty()) return fail(misuse());
        open.pop_back();
        break;
      case TokenType::key:
        if (open.empty()) return fail(misuse());
        key = tape_.text(t);
        break;
      case TokenType::null: place(nullptr); break;
      case TokenType::boolean: place(t.boolean); break;
      case TokenType::unsigned_integer: place(t.unsigned_value); break;
      case TokenType::signed_integer: place(t.signed_value); break;
      case TokenType::floating: place(t.float_value); break;
      case TokenType::string: place(std::string(tape_.text(t))); break;
    }
  } while (!open.empty());
  return root;
}

// The slot is assigned only on success and keeps its old value when reading fails.
Result<void, Error> Reader::read_value_into(nlohmann::json& slot) {
  auto value = read_value();
  if (!value) return fail(value.error());
  slot = std::move(*value);
  return {};
}

// Copies the next value's tokens and texts into a tape of their own, so that it can be read later
// through from_fragment(), and moves the cursor past it. On failure next_ does not move.
Result<Fragment, Error> Reader::capture() {
  auto kind = peek();
  if (!kind) return fail(kind.error());
  const std::size_t first = next_;
  // A scalar is a single token, so first and last are the same.
  std::size_t last = next_;
  const Token& t = tape_.tokens[next_];
  if (t.type == TokenType::begin_array || t.type == TokenType::begin_object) {
    if (t.match == npos) {
      touched_ = tape_.tokens.size() - 1;
      return fail(token_error(tape_.tokens.back()));
    }
    last = t.match;
  }
  Tape tokens;
  tokens.tokens.reserve(last + 1 - first);
  for (std::size_t i = first; i <= last; ++i) {
    Token token = tape_.tokens[i];
    // Matches become relative to the fragment: a container at 5 to 9 gets match 4.
    if (is_begin(token) && token.match != npos) token.match -= first;
    if (has_text(token)) {
      token.boolean = false;  // a fragment keeps its own texts, whatever the text it came from
      // Taken before the append, so it marks where this text starts.
      token.text_at = tokens.texts.size();
      // Looks the text up through the token on the tape, because the copy's text fields have
      // already been changed.
      tokens.texts.append(tape_.text(tape_.tokens[i]));
    }
    tokens.tokens.push_back(token);
  }
  touched_ = last;
  next_ = last + 1;
  return Fragment(std::move(tokens));
}

// Succeeds only when every token has been consumed. An error token left over is reported with its
// own reason, anything else as trailing characters.
Result<void, Error> Reader::finish() {
  if (next_ >= tape_.tokens.size()) return {};
  touched_ = next_;
  const Token& t = tape_.tokens[next_];
  if (t.type == TokenType::error) return fail(token_error(t));
  return fail(error("trailing characters"));
}

// Describes the token at next_, without moving. Keys, end tokens and error tokens are not values
// and read as the end of input.
std::string Reader::describe() const {
  if (next_ >= tape_.tokens.size()) return "end of input";
  const Token& t = tape_.tokens[next_];
  switch (t.type) {
    case TokenType::null: return options_.null_word == NullWord::unit_value ? "unit value" : "null";
    case TokenType::boolean: return describe_bool(t.boolean);
    case TokenType::unsigned_integer: return describe_unsigned(t.unsigned_value);
    case TokenType::signed_integer: return describe_signed(t.signed_value);
    case TokenType::floating: return describe_float(t.float_value);
    case TokenType::string: return describe_string(tape_.text(t));
    case TokenType::begin_array: return "sequence";
    case TokenType::begin_object: return "map";
    default: return "end of input";
  }
}

// Must be called before the offending value is consumed: the description comes from next_ but the
// position from touched_, and the two agree right after peek().
Error Reader::invalid_type(std::string_view expected) const {
  // The qualifier is needed because the member function hides the free one of the same name.
  return error(json::invalid_type(describe(), expected));
}

// Must be called while the array is still open, since its length comes from the innermost begin
// token. With 3 elements of which 1 was consumed, a content reader says "invalid length 3,
// expected 1 element in sequence".
Error Reader::extra_elements(std::size_t consumed) const {
  const std::size_t length = open_.empty() ? consumed : tape_.tokens[open_.back()].count;
  switch (dialect_) {
    case Dialect::text:
      return error("trailing characters");
    case Dialect::value:
      return error(invalid_length(length, "fewer elements in array"));
    case Dialect::content:
      break;
  }
  return error(invalid_length(
      length, std::to_string(consumed) + (consumed == 1 ? " element" : " elements") +
                  " in sequence"));
}

Result<nlohmann::json, Error> parse_text(std::string_view text, ReadOptions options) {
  Reader reader = Reader::from_text(text, options);
  auto value = reader.read_value();
  if (!value) return fail(std::move(value.error()));
  // read_value() stops after one value, so without this check anything following it would go
  // unnoticed.
  if (auto end = reader.finish(); !end) return fail(std::move(end.error()));
  return value;
}

// Callers test the result with is_discarded(); the reason and position of the failure are dropped.
nlohmann::json parse_or_discard(std::string_view text) {
  auto value = parse_text(text);
  if (!value) return nlohmann::json(nlohmann::json::value_t::discarded);
  return std::move(*value);
}

}  // namespace nimbrel::json
