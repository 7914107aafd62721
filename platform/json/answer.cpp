/*
 * Writes compact JSON into a byte buffer, carries the result as a tagged binary JSON value, and
 * checks whether a given text is already in that compact form. The writer's calls share one
 * buffer, one comma flag and one stored failure; once a failure is set, later writes do nothing
 * and the finishing calls return it instead of the text. The binary value's subtype tells text
 * from failure, and the answer functions turn it back into a view, a string or a parsed tree. The
 * checker stands apart from this and walks its text once, without building a tree.
 */
#include "platform/json/answer.h"

#include <array>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::json {
namespace {

// The binary subtypes that mark a written answer and a failed one.
constexpr std::uint64_t text_subtype = 0x4e57;
constexpr std::uint64_t failure_subtype = 0x4e46;

template <class N>
void append_number(AnswerBytes& out, N value) {
  // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters,
  // so the conversion cannot run out of room and its error code is not looked at.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(digits), reinterpret_cast<const std::uint8_t*>(end));
}

}  // namespace

void TextWriter::null() {
  if (failure_) return;
  separate();
  append("null");
  comma_ = true;
}

void TextWriter::boolean(bool value) {
  if (failure_) return;
  separate();
  append(value ? "true" : "false");
  comma_ = true;
}

void TextWriter::integer(std::int64_t value) {
  if (failure_) return;
  separate();
  append_number(out_, value);
  comma_ = true;
}

void TextWriter::unsigned_integer(std::uint64_t value) {
  if (failure_) return;
  separate();
  append_number(out_, value);
  comma_ = true;
}

void TextWriter::string(std::string_view text) {
  if (failure_) return;
  quoted(text, 0);
  comma_ = true;
}

void TextWriter::value(const nlohmann::json& value) {
  if (failure_) return;
  // The tree is turned into text before anything is appended, so a refused one leaves neither a
  // partial value nor a stray comma in the buffer.
  auto text = write_compact(value);
  if (!text) {
    failure_ = std::move(text.error());
    return;
  }
  written(*text);
}

// Nothing looks inside the text: it is appended as it is and counted as one value for the next
// comma.
void TextWriter::written(std::string_view text) {
  if (failure_) return;
  separate();
  append(text);
  comma_ = true;
}

// One flag serves every nesting depth. Opening writes the comma due at the outer level and clears
// the flag for the first member; closing sets it again, because the container is itself a value
// out there. In {"a":{"b":1},"c":2} the inner closing brace sets the flag, so the key c gets its
// comma.
void TextWriter::begin_object() {
  if (failure_) return;
  separate();
  out_.push_back('{');
  comma_ = false;
}

void TextWriter::key_text(std::string_view name) {
  if (failure_) return;
  quoted(name, ':');
  // Cleared so that the value lands right after the colon; the value then sets it again for the
  // next key.
  comma_ = false;
}

void TextWriter::key(PlainKey name) {
  if (failure_) return;
  const std::string_view text = name.text();
  const std::size_t lead = comma_ ? 1 : 0;
  const std::size_t at = out_.size();
  // The 3 is two quotes and a colon: the key id after an earlier member takes 1 + 2 + 3 = 6 bytes.
  // Sizing once lets the rest be plain stores through p.
  out_.resize(at + lead + text.size() + 3);
  std::uint8_t* p = out_.data() + at;
  if (lead) *p++ = ',';
  *p++ = '"';
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  *p++ = '"';
  *p = ':';
  comma_ = false;
}

// Open containers are not recorded, so the caller must pair each begin with the matching end.
void TextWriter::end_object() {
  if (failure_) return;
  out_.push_back('}');
  comma_ = true;
}

void TextWriter::begin_array() {
  if (failure_) return;
  separate();
  out_.push_back('[');
  comma_ = false;
}

void TextWriter::end_array() {
  if (failure_) return;
  out_.push_back(']');
  comma_ = true;
}

namespace {

// The letter after the backslash for a byte a string cannot hold as it is ('u': \u00xx); 0
// for every other byte.
constexpr std::array<char, 256> escape_letters = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  // The short forms must come after the loop, since they overwrite the 'u' it gave these controls.
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Multiplying `ones` by a byte value repeats that value in all eight bytes of a word.
constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
// Whether any byte of the word is below 0x20, a quote or a backslash.
constexpr bool needs_escape(std::uint64_t w) {
  // Subtracting 1 from a zero byte borrows and sets its high bit, while `~x` drops bytes whose
  // high bit was set from the start.
  const auto zero_in = [](std::uint64_t x) { return ((x - ones) & ~x & highs) != 0; };
  // A byte 0x1f minus 0x20 gives 0xff and is caught; 0xc3 gives 0xa3, but `~w` masks it out, so
  // UTF-8 bytes pass. The xor turns a matching quote or backslash into zero. A borrow can also
  // mark the byte above a real match, so the result tells that there is a match, not where.
  return ((w - 0x20 * ones) & ~w & highs) != 0 || zero_in(w ^ ('"' * ones)) || zero_in(w ^ ('\\' * ones));
}

}  // namespace

// The escapes of nlohmann's serializer without ensure_ascii: the two-character ones, \u00xx
// for the other controls, everything else (DEL and valid UTF-8 included) as it is. Most
// strings need no escape: they are scanned a word at a time and copied whole, with the comma
// before them and the `after` byte (0 for none) in the same write.
void TextWriter::quoted(std::string_view text, char after) {
  static constexpr char hex[] = "0123456789abcdef";
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    high |= w;
    if (needs_escape(w)) break;
  }
  // Covers the last bytes that do not fill a word, and finds the exact byte when the word scan
  // stopped early. Reaching the end means that nothing needs an escape.
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    high |= c;
    if (escape_letters[c] != 0) break;
  }
  if (i == size) {
    const std::size_t lead = comma_ ? 1 : 0, tail = after ? 1 : 0;
    const std::size_t at = out_.size();
    out_.resize(at + lead + size + 2 + tail);
    std::uint8_t* p = out_.data() + at;
    if (lead) *p++ = ',';
    *p++ = '"';
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (size) std::memcpy(p, data, size);
    p += size;
    *p++ = '"';
    if (tail) *p = static_cast<std::uint8_t>(after);
  } else {
    separate();
    out_.push_back('"');
    std::size_t plain = 0;  // bytes copied up to here
    while (i < size) {
      if (i + 8 <= size) {
        std::uint64_t w;
        std::memcpy(&w, data + i, 8);
        high |= w;
        if (!needs_escape(w)) {
          i += 8;
          continue;
        }
      }
      const auto c = static_cast<unsigned char>(data[i]);
      high |= c;
      const char letter = escape_letters[c];
      if (letter == 0) {
        ++i;
        continue;
      }
      // Copies the run of plain bytes before this one, then moves `plain` past it. For a, newline,
      // b: the run "a" goes out, then the backslash and n, and the final append after the loop
      // adds "b".
      append(text.substr(plain, i - plain));
      plain = ++i;
      out_.push_back('\\');
      out_.push_back(letter);
      if (letter == 'u') {
        append("00");
        out_.push_back(hex[c >> 4]);
        out_.push_back(hex[c & 0xF]);
      }
    }
    append(text.substr(plain));
    out_.push_back('"');
    if (after) out_.push_back(after);
  }
  // `high` gathers the bits of all bytes, so pure ASCII text skips the UTF-8 check. The bad string
  // is already in the buffer by now; the failure keeps text() and bytes() from returning it.
  if ((high & highs) != 0 && !unicode::is_valid_utf8(text)) {
    // The message names the byte as write_compact names it.
    auto refused = write_compact(nlohmann::json(std::string(text)));
    failure_ = refused ? Error{"invalid UTF-8"} : std::move(refused.error());
  }
}

Result<std::string, Error> TextWriter::text() && {
  if (failure_) return fail(std::move(*failure_));
  return std::string(view());
}

Result<AnswerBytes, Error> TextWriter::bytes() && {
  if (failure_) return fail(std::move(*failure_));
  return std::move(out_);
}

nlohmann::json TextWriter::answer() && { return written_answer(std::move(*this).bytes()); }

namespace {

AnswerBytes bytes_of(std::string_view text) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(text.data());
  return AnswerBytes(first, first + text.size());
}

}  // namespace

nlohmann::json written_answer(Result<std::string, Error> text) {
  // Naming the Result type selects the overload for bytes, which stores the message under the
  // failure subtype.
  if (!text) return written_answer(Result<AnswerBytes, Error>(fail(std::move(text.error()))));
  return written_answer(bytes_of(*text));
}

nlohmann::json written_answer(Result<AnswerBytes, Error> bytes) {
  if (!bytes) return nlohmann::json::binary(bytes_of(bytes.error().message()), failure_subtype);
  return nlohmann::json::binary(std::move(*bytes), text_subtype);
}

// A failed answer counts as written too. JSON text has no binary values, so a tree parsed from
// text is never taken for one.
bool is_written_answer(const nlohmann::json& value) {
  if (!value.is_binary()) return false;
  const auto& binary = value.get_binary();
  return binary.has_subtype() && (binary.subtype() == text_subtype || binary.subtype() == failure_subtype);
}

Result<std::string_view, Error> answer_view(const nlohmann::json& value, std::string& storage) {
  if (!is_written_answer(value)) {
    auto text = write_compact(value);
    if (!text) return fail(std::move(text.error()));
    // The view points into the caller's string, which must outlive it and stay unchanged; for a
    // written answer `value` itself must.
    storage = std::move(*text);
    return std::string_view(storage);
  }
  const auto& binary = value.get_binary();
  const std::string_view bytes(reinterpret_cast<const char*>(binary.data()), binary.size());
  if (binary.subtype() == failure_subtype) return fail(Error{std::string(bytes)});
  return bytes;
}

Result<std::string, Error> answer_text(const nlohmann::json& value) {
  if (!is_written_answer(value)) return write_compact(value);
  // Stays empty here, because the value is known to be written; the view is copied before
  // returning.
  std::string storage;
  auto view = answer_view(value, storage);
  if (!view) return fail(std::move(view.error()));
  return std::string(*view);
}

Result<nlohmann::json, Error> answer_tree(nlohmann::json value) {
  if (!is_written_answer(value)) return value;
  auto text = answer_text(value);
  if (!text) return fail(std::move(text.error()));
  auto tree = parse_text(*text);
  if (!tree) return fail(Error{"a written answer that does not read as JSON: " + tree.error().message()});
  return tree;
}

}  // namespace nimbrel::json

namespace nimbrel::json {
namespace {

class CompactCheck {
 public:
  CompactCheck(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

  // Requiring the end of the text refuses anything after the value, a trailing newline included.
  bool whole() { return value(0) && at_ == s_.size(); }

 private:
  bool value(std::size_t depth) {
    if (at_ >= s_.size()) return false;
    switch (s_[at_]) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string(nullptr);
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return integer();
    }
  }
  bool word(std::string_view w) {
    // Near the end substr gives a shorter piece, which simply compares unequal.
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  // An integer that reads as a 64-bit one; a fraction or an exponent is left to the writer.
  bool integer() {
    const std::size_t begin = at_;
    const bool negative = s_[at_] == '-';
    if (negative) ++at_;
    if (at_ >= s_.size() || s_[at_] < '0' || s_[at_] > '9') return false;
    if (s_[at_] == '0') {
      // Only the zero is taken, so in 01 the 1 is left over and the caller refuses it.
      ++at_;
      if (negative) return false;  // -0 reads as a floating zero
    } else {
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    }
    if (at_ < s_.size() && (s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E')) return false;
    const char* first = s_.data() + begin;
    const char* last = s_.data() + at_;
    if (negative) {
      std::int64_t v = 0;
      // Out-of-range digits fail here: -9223372036854775809 does not fit, nor does
      // 18446744073709551616 in the unsigned branch below.
      return std::from_chars(first, last, v).ec == std::errc{};
    }
    std::uint64_t v = 0;
    return std::from_chars(first, last, v).ec == std::errc{};
  }
  // A string in the writer's escapes; `plain` is set when it holds no escape at all.
  bool string(bool* plain) {
    // Callers enter with `at_` on the opening quote; success leaves it just past the closing one.
    ++at_;  // the quote
    const std::size_t begin = at_;
    bool escaped = false, wide = false;
    while (true) {
      if (at_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c >= 0x80) wide = true;
      if (c == '\\') {
        escaped = true;
        if (at_ + 1 >= s_.size()) return false;
        const char e = s_[at_ + 1];
        if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
          at_ += 2;
          continue;
        }
        // \u00xx for the controls without a short form, in lower case.
        if (e != 'u' || at_ + 6 > s_.size() || s_.substr(at_ + 2, 2) != "00") return false;
        const char h = s_[at_ + 4], l = s_[at_ + 5];
        if (h != '0' && h != '1') return false;
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return false;
        const int code = (h - '0') * 16 + (l <= '9' ? l - '0' : l - 'a' + 10);
        if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return false;
        at_ += 6;
        continue;
      }
      ++at_;
    }
    if (wide && !unicode::is_valid_utf8(s_.substr(begin, at_ - begin))) return false;
    ++at_;
    if (plain) *plain = !escaped;
    return true;
  }
  bool array(std::size_t depth) {
    // Checked before descending, which also bounds the recursion. With a limit of 1, [1] passes
    // and [[1]] does not; with 0 only scalars pass.
    if (depth > max_depth_) return false;
    ++at_;
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    while (true) {
      if (!value(depth)) return false;
      if (at_ >= s_.size()) return false;
      if (s_[at_] == ']') break;
      if (s_[at_] != ',') return false;
      ++at_;
    }
    ++at_;
    return true;
  }
  bool object(std::size_t depth) {
    if (depth > max_depth_) return false;
    ++at_;
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    std::string_view last;
    // An empty first key would not compare greater than the empty `last`, so the first key skips
    // the order check.
    bool first = true;
    while (true) {
      if (at_ >= s_.size() || s_[at_] != '"') return false;
      const std::size_t begin = at_ + 1;
      bool plain = false;
      if (!string(&plain) || !plain) return false;  // an escaped key: its order needs reading
      const std::string_view name = s_.substr(begin, at_ - 1 - begin);
      // The strict comparison refuses repeated keys as well as descending ones.
      if (!first && !(last < name)) return false;
      first = false;
      last = name;
      if (at_ >= s_.size() || s_[at_] != ':') return false;
      ++at_;
      if (!value(depth)) return false;
      if (at_ >= s_.size()) return false;
      if (s_[at_] == '}') break;
      if (s_[at_] != ',') return false;
      ++at_;
    }
    ++at_;
    return true;
  }

  std::string_view s_;
  std::size_t max_depth_;
  std::size_t at_ = 0;
};

}  // namespace

bool is_written_compact(std::string_view text, std::size_t max_depth) {
  return CompactCheck(text, max_depth).whole();
}

}  // namespace nimbrel::json
