// The parsing half of the JSON text scanner: the grammar's states over the scanner's tokens.
#include <new>
#include <string>
#include <string_view>

#include "platform/json/text_scanner.h"

namespace nimbrel::json::detail::text {

// Drives scan() through the JSON grammar and appends a token for each bracket, key and scalar to
// the tape, while open_ holds the indexes of the containers not yet closed. run() takes a value,
// then a comma or closing bracket, until open_ is empty. The helpers that return bool have already
// recorded an error token when they return false, so the caller must return the tape at once.
// Object members are counted here and array elements in count_element(); a repeated key counts
// each time.
bool TapeScanner::key_and_colon(Lex lexed) {
  if (lexed != Lex::string) {
    unexpected(lexed, Context::object_key);
    return false;
  }
  ++tape_.tokens[open_.back()].count;
  if (!push_string(TokenType::key)) return false;
  lexed = scan();
  if (lexed != Lex::colon) {
    unexpected(lexed, Context::object_separator);
    return false;
  }
  return true;
}

bool TapeScanner::open(TokenType type) {
  count_element();
  // Up to max_text_depth containers may be open. The next one fails before its index is pushed,
  // which keeps open_ inside its fixed array.
  if (open_.size() + 1 >= depth_limit) {
    fail(last_consumed(), too_deep);
    return false;
  }
  if (!room()) return too_large();
  // Taken before the token is pushed, the size is the index the begin token will have; close()
  // finds it by that.
  open_.push_back(tape_.tokens.size());
  Token t = Tape::begin(type);
  t.offset = last_consumed();
  tape_.tokens.push_back(t);
  return true;
}

bool TapeScanner::close(TokenType type) {
  if (!room()) return too_large();
  // Links the begin token to the end token about to be pushed. [1,[2]] gives tokens 0 to 5: the
  // inner array at 2 gets match 4 and the outer one at 0 gets match 5.
  tape_.tokens[open_.back()].match = tape_.tokens.size();
  open_.pop_back();
  Token t;
  t.type = type;
  t.offset = last_consumed();
  tape_.tokens.push_back(t);
  return true;
}

bool TapeScanner::push_string(TokenType type) {
  if (!room(string_in_source_ ? 0 : string_length_)) {
    // The decoded string is taken off texts again, as no token will refer to it.
    if (!string_in_source_) tape_.texts.resize(string_at_);
    return too_large();
  }
  Token t;
  t.type = type;
  // For strings and keys this flag tells what text_at points into: the source text when true, the
  // tape's texts when false. count is then the length in bytes.
  t.boolean = string_in_source_;
  t.offset = last_consumed();
  t.text_at = string_at_;
  t.count = static_cast<std::uint32_t>(string_length_);
  tape_.tokens.push_back(t);
  return true;
}

bool TapeScanner::scalar(Lex lexed) {
  if (lexed == Lex::string) {
    count_element();
    return push_string(TokenType::string);
  }
  // A number such as 1e400 arrives from the scanner as infinity and is refused before the array's
  // count or the tokens change.
  if (lexed == Lex::floating && !std::isfinite(float_)) {
    fail(last_consumed(), "number out of range");
    return false;
  }
  if (!room()) return too_large();
  count_element();
  Token t;
  t.offset = last_consumed();
  switch (lexed) {
    case Lex::literal_null: t.type = TokenType::null; break;
    case Lex::literal_true:
    case Lex::literal_false:
      t.type = TokenType::boolean;
      t.boolean = lexed == Lex::literal_true;
      break;
    case Lex::unsigned_integer:
      t.type = TokenType::unsigned_integer;
      t.unsigned_value = unsigned_;
      break;
    case Lex::signed_integer:
      t.type = TokenType::signed_integer;
      t.signed_value = signed_;
      break;
    default:
      t.type = TokenType::floating;
      t.float_value = float_;
      break;
  }
  tape_.tokens.push_back(t);
  return true;
}

std::string_view TapeScanner::lexer_message() const {
  switch (error_) {
    case LexError::eof_in_string: return "EOF while parsing a string";
    case LexError::control: return "control character (\\u0000-\\u001F) found while parsing a string";
    case LexError::utf8: return "invalid unicode code point";
    case LexError::leading_surrogate: return "lone leading surrogate in hex escape";
    case LexError::trailing_surrogate: return "lone trailing surrogate in hex escape";
    case LexError::escape: return "invalid escape";
    default: break;
  }
  // A literal or number cut short by the end of the text, such as tru, has consumed the end too,
  // so pos_ is past the size.
  if (pos_ > size_) return "EOF while parsing a value";
  if (error_ == LexError::number) return "invalid number";
  // Kept as the reader has always worded it: a misspelled literal is named so only while
  // no string or number has been read and the text starts with that literal.
  const unsigned char first = *begin_;
  if (!read_string_or_number_ && (first == 't' || first == 'f' || first == 'n')) return "expected ident";
  return "expected value";
}

void TapeScanner::unexpected(Lex lexed, Context context) {
  // A decoded string where none may stand, as in a missing comma, gets no token, so its text is
  // removed.
  if (lexed == Lex::string && !string_in_source_) tape_.texts.resize(string_at_);
  const std::size_t stop = std::min(pos_, size_);
  std::string_view message;
  if (lexed == Lex::error) {
    message = lexer_message();
  } else if (lexed == Lex::end_of_input && pos_ > size_) {
    // A NUL byte gives end_of_input as well, but with pos_ within the size, and falls through to
    // the message for its context.
    message = end_of_input_message();
  } else if ((lexed == Lex::end_array || lexed == Lex::end_object) && stop > 0 &&
             last_significant_before(stop - 1) == ',') {
    // In [1,] the bracket is at index 3 and pos_ is 4, so the search starts before the bracket and
    // finds the comma.
    message = "trailing comma";
  } else {
    switch (context) {
      case Context::object_key: message = "key must be a string"; break;
      case Context::object_separator: message = "expected `:`"; break;
      case Context::array: message = "expected `,` or `]`"; break;
      case Context::object: message = "expected `,` or `}`"; break;
      case Context::value: message = "expected value"; break;
    }
  }
  fail(last_consumed(), message);
}

Tape TapeScanner::run() {
  // A byte-order mark is not whitespace.
  if (size_ > 0 && *begin_ == 0xEF) {
    fail(0, "expected value");
    return std::move(tape_);
  }
  Lex lexed = scan();
  bool closed = false;  // a container just ended: go on with its parent
  for (;;) {
    if (!closed) {
      switch (lexed) {
        case Lex::begin_object:
          if (!open(TokenType::begin_object)) return std::move(tape_);
          lexed = scan();
          if (lexed == Lex::end_object) {
            if (!close(TokenType::end_object)) return std::move(tape_);
            // An empty container is complete, like a scalar, so control goes on to what follows
            // it.
            break;
          }
          if (!key_and_colon(lexed)) return std::move(tape_);
          lexed = scan();
          // lexed holds the first token of the member's value, and the next turn handles it like
          // any other value.
          continue;
        case Lex::begin_array:
          if (!open(TokenType::begin_array)) return std::move(tape_);
          lexed = scan();
          if (lexed == Lex::end_array) {
            if (!close(TokenType::end_array)) return std::move(tape_);
            break;
          }
          continue;
        case Lex::string:
        case Lex::unsigned_integer:
        case Lex::signed_integer:
        case Lex::floating:
        case Lex::literal_true:
        case Lex::literal_false:
        case Lex::literal_null:
          if (!scalar(lexed)) return std::move(tape_);
          break;
        default:
          unexpected(lexed, Context::value);
          return std::move(tape_);
      }
    }
    closed = false;
    if (open_.empty()) break;
    const bool in_array = tape_.tokens[open_.back()].type == TokenType::begin_array;
    lexed = scan();
    if (lexed == Lex::comma) {
      lexed = scan();
      // The token after the comma goes to the switch as a value; a closing bracket there reaches
      // the default case and is reported as a trailing comma.
      if (in_array) continue;
      if (!key_and_colon(lexed)) return std::move(tape_);
      lexed = scan();
      continue;
    }
    if (lexed == (in_array ? Lex::end_array : Lex::end_object)) {
      if (!close(in_array ? TokenType::end_array : TokenType::end_object)) return std::move(tape_);
      // lexed is still the closing bracket, which the switch would refuse as a value.
      closed = true;
      continue;
    }
    unexpected(lexed, in_array ? Context::array : Context::object);
    return std::move(tape_);
  }
  // Only whitespace may follow; a NUL byte ends the scan but is trailing all the same.
  lexed = scan();
  if (lexed != Lex::end_of_input) {
    fail(last_consumed(), "trailing characters");
  } else if (start_ < size_) {
    // At the real end start_ equals size_, so only a NUL byte gets here, and start_ is its index.
    fail(start_, "trailing characters");
  }
  return std::move(tape_);
}

}  // namespace nimbrel::json::detail::text

namespace nimbrel::json::detail {

Tape tape_from_text(std::string_view text, std::size_t budget) {
  try {
    return text::TapeScanner(text, budget).run();
  } catch (const std::bad_alloc&) {
    // The scanner and its partly built tape were destroyed when the exception left the try block,
    // so the failure goes on a new tape.
    Tape tape;
    tape.push_text(TokenType::error, "document too large");
    return tape;
  }
}

}  // namespace nimbrel::json::detail
