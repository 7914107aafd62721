#pragma once
// Answers written once. A listing of thousands of rows is written straight to compact text by
// a TextWriter, and the text travels where a parsed answer (nlohmann::json) is expected, as a
// value of its own kind that the dispatchers print or send as it is. The text is byte for byte
// what write_compact gives for the tree of the same answer: keys are handed over in ascending
// byte order (as nlohmann::json keeps them), strings escaped and UTF-8 checked the same way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/json/error.h"

namespace nimbrel::json {

// The bytes a written answer holds: the buffer the writer fills is handed to the answer as it is.
using AnswerBytes = std::vector<std::uint8_t>;

// A key written in the source that needs no escape, checked when the program is compiled.
class PlainKey {
 public:
  template <std::size_t N>
  consteval PlainKey(const char (&name)[N]) : text_(name, N - 1) {
    for (const char c : text_) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80 || c == '"' || c == '\\')
        throw "a key that needs escapes";
    }
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// Compact JSON text, written as the values come. The caller gives an object's keys in
// ascending byte order. The first string that is not UTF-8 fails the text (with the message
// write_compact gives); everything after it is ignored.
class TextWriter {
 public:
  TextWriter() = default;
  explicit TextWriter(std::size_t reserve) { out_.reserve(reserve); }

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void string(std::string_view text);
  // A parsed value, written as write_compact writes it.
  void value(const nlohmann::json& value);
  // Text that is already one compact JSON value, as write_compact would give it.
  void written(std::string_view text);

  void begin_object();
  // A key of the source (a literal) is checked when the program is compiled and written
  // without looking into it; any other is escaped as a string.
  void key(PlainKey name);
  // The key and its text when there is a text; nothing when there is none.
  void optional_string(PlainKey name, const std::optional<std::string>& text) {
    if (!text) return;
    key(name);
    string(*text);
  }
  template <class Text>
    requires(!std::is_array_v<Text> && std::is_convertible_v<const Text&, std::string_view>)
  void key(const Text& name) {
    key_text(name);
  }
  void end_object();
  void begin_array();
  void end_array();

  // Values side by side at the top level, each taken out by its place (size() before and
  // after it): the next value starts without a comma.
  void next_value() { comma_ = false; }
  std::size_t size() const { return out_.size(); }
  // The text written so far (valid until the next write).
  std::string_view view() const { return {reinterpret_cast<const char*>(out_.data()), out_.size()}; }

  bool failed() const { return failure_.has_value(); }
  Result<std::string, Error> text() &&;
  Result<AnswerBytes, Error> bytes() &&;
  // The text (or the failure) as the command's answer, without copying it.
  nlohmann::json answer() &&;

 private:
  void separate() {
    if (comma_) out_.push_back(',');
  }
  void append(std::string_view text) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(text.data());
    out_.insert(out_.end(), first, first + text.size());
  }
  void key_text(std::string_view name);
  void quoted(std::string_view text, char after);

  AnswerBytes out_;
  bool comma_ = false;  // a value came last at this level: the next one needs a comma
  std::optional<Error> failure_;
};

// The text (or the failure) as an answer value; the value's own dump is never the answer.
nlohmann::json written_answer(Result<std::string, Error> text);
nlohmann::json written_answer(Result<AnswerBytes, Error> bytes);
bool is_written_answer(const nlohmann::json& value);

// The compact text of an answer: a written one as it is, any other value through write_compact.
Result<std::string, Error> answer_text(const nlohmann::json& value);
// The same without a copy of a written answer's text: the view is into the value, or into
// `storage` for any other value.
Result<std::string_view, Error> answer_view(const nlohmann::json& value, std::string& storage);

// The parsed tree of an answer; a written one is read back (what a caller that looks inside
// the answer needs), any other value is returned unchanged.
Result<nlohmann::json, Error> answer_tree(nlohmann::json value);

}  // namespace nimbrel::json

namespace nimbrel::json {

// Whether the text is a JSON value exactly as write_compact writes the value it reads as
// (no blanks, keys ascending without repeats, the writer's escapes, integers), nested at
// most `max_depth` deep. False where that is not sure: the caller then reads and writes it.
bool is_written_compact(std::string_view text, std::size_t max_depth);

}  // namespace nimbrel::json
