#pragma once
// The pull reader that record decoders stand on. One reader serves three sources:
//   text     - JSON text: members in document order, repeated keys visible, positions in errors
//              (line and column of the last character consumed), depth limit 127 levels;
//   value    - a parsed nlohmann::json: keys in ascending byte order, repeats already merged,
//              no positions;
//   content  - values captured from text and read again later (Fragment): document order,
//              repeats visible, no positions.
// The sources differ in a few failure texts, which the reader words (extra_elements, and the
// enumeration rules in variant.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/json/error.h"
#include "platform/json/tape.h"

namespace nimbrel::json {

enum class Kind : std::uint8_t {
  null,
  boolean,
  unsigned_integer,  // an integer literal from 0 to 2^64-1
  signed_integer,    // a negative integer literal down to -2^63
  floating,          // every other number
  string,
  array,
  object,
};

enum class Dialect : std::uint8_t { text, value, content };

// How a null is described in "invalid type" texts: "null" or "unit value".
enum class NullWord : std::uint8_t { null, unit_value };

struct ReadOptions {
  NullWord null_word = NullWord::null;
  // The most memory a text's tokens may take; past it the text fails as "document too large"
  // at that place, and the rest of it is not read.
  std::size_t tape_budget = detail::default_tape_budget;
};

// A value taken whole out of a reader (Reader::capture), to be read again, alone or assembled
// into a new object or array, by a reader of the content dialect.
class Fragment {
 public:
  Fragment();  // null
  static Fragment object(std::vector<std::pair<std::string, Fragment>> members);
  static Fragment array(std::vector<Fragment> elements);

 private:
  friend class Reader;
  explicit Fragment(detail::Tape tokens) : tokens_(std::move(tokens)) {}
  detail::Tape tokens_;
};

class Reader {
 public:
  // `text` must outlive the reader (errors compute their position from it).
  static Reader from_text(std::string_view text, ReadOptions options = {});
  static Reader from_value(const nlohmann::json& value, ReadOptions options = {});
  static Reader from_fragment(Fragment fragment, ReadOptions options = {});

  Dialect dialect() const { return dialect_; }

  // The kind of the next value, or the syntax error that stands in its place.
  Result<Kind, Error> peek();

  // Take the next value; each requires peek() to have given its kind.
  void read_null();
  bool read_bool();
  std::uint64_t read_unsigned();
  std::int64_t read_signed();
  double read_double();
  std::string read_string();

  // Objects: enter, then next_key() until it gives no key (the closing brace is then taken).
  // After a key, read or skip its value before asking for the next key.
  void enter_object();
  Result<std::optional<std::string_view>, Error> next_key();
  // Arrays: enter, then next_element() until false; after true, read or skip one element.
  void enter_array();
  Result<bool, Error> next_element();
  // Members or elements of the array or object that peek() found (exact for the value and
  // content dialects; for text only once the container has been read to its end).
  std::size_t peeked_length() const;

  Result<void, Error> skip();
  Result<nlohmann::json, Error> read_value();  // objects merge repeated keys, the last wins
  Result<void, Error> read_value_into(nlohmann::json& slot);
  Result<Fragment, Error> capture();
  // After the top-level value: only whitespace may follow.
  Result<void, Error> finish();

  // Failures at the current place: the last token looked at or taken.
  Error error(std::string message) const;
  // Description of the value that peek() found: "null", "integer `5`", "map", ...
  std::string describe() const;
  Error invalid_type(std::string_view expected) const;
  // An array holds more elements than the `consumed` ones a record takes.
  Error extra_elements(std::size_t consumed) const;

 private:
  Reader(detail::Tape tape, std::string_view text, Dialect dialect, ReadOptions options)
      : tape_(std::move(tape)), text_(text), dialect_(dialect), options_(options) {}

  const detail::Token& take();
  Error token_error(const detail::Token& token) const;
  Error misuse() const;

  detail::Tape tape_;
  std::string_view text_;
  Dialect dialect_;
  ReadOptions options_;
  std::size_t next_ = 0;
  std::size_t touched_ = detail::npos;
  std::vector<std::size_t> open_;  // begin tokens of the containers entered
};

// How deep a JSON text may nest (the top-level value is level 1), and the reason a deeper
// one fails with.
inline constexpr std::size_t max_text_depth = 127;
inline constexpr std::string_view too_deep = "recursion limit exceeded";

// One whole JSON text as a parsed value, within the text reader's depth and size limits:
// what every JSON that came from outside (a server, a peer, a page, a stored copy of one) is
// read with, so that no nesting it holds can exhaust the stack of whatever walks the value.
Result<nlohmann::json, Error> parse_text(std::string_view text, ReadOptions options = {});
// The same for code that only asks whether it read: a discarded value (is_discarded()) in
// place of any failure.
nlohmann::json parse_or_discard(std::string_view text);

}  // namespace nimbrel::json
