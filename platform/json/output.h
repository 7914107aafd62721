#pragma once
// Where the write side of records puts its values: handed over in order (an object's keys in
// the order they come) and collected into one document, which then becomes text (the layouts
// of writer.h) or a parsed value. Non-template, so that record writers stay light to compile.
// The first failure given stays, and every value after it is ignored.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/json/error.h"

namespace nimbrel::json {

enum class Layout : std::uint8_t { pretty, compact };
// What a text does with a string that is not UTF-8: fail, or put U+FFFD in place of the bytes.
enum class InvalidUtf8 : std::uint8_t { fail, replace };

struct TextOptions {
  Layout layout = Layout::pretty;
  InvalidUtf8 invalid_utf8 = InvalidUtf8::fail;
};
// For texts that must always come out, whatever bytes their strings hold.
inline constexpr TextOptions compact_replacing{Layout::compact, InvalidUtf8::replace};

class Output {
 public:
  Output();
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  void floating(double value);  // not finite: null, as every JSON writer does
  void string(std::string_view text);
  // A parsed value taken whole; its objects keep their own (ascending byte) key order.
  void value(const nlohmann::json& value);

  // Inside an object, key() comes before each member's value.
  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  void fail_with(Error error);
  bool failed() const { return failure_.has_value(); }

  // The document written, or the first failure. Each ends the output.
  Result<std::string, Error> text(TextOptions options = {}) &&;
  Result<nlohmann::json, Error> json_value() &&;
  // The same with the keys in the order they were written.
  Result<nlohmann::ordered_json, Error> ordered_value() &&;

 private:
  nlohmann::ordered_json* place();  // where the next value goes; null after a failure

  std::unique_ptr<nlohmann::ordered_json> root_;
  std::vector<nlohmann::ordered_json*> open_;
  std::string key_;
  std::optional<Error> failure_;
};

}  // namespace nimbrel::json
