#pragma once
// The error of all iCalendar and vCard line code: a kind and a message, shown as
// "syntax: {}", "value: {}" or "invalid: {}".
#include <string>

namespace nimbrel::ical {

struct LineError {
  enum class Kind { syntax, value, invalid };

  Kind kind;
  std::string text;

  static LineError syntax(std::string text) { return {Kind::syntax, std::move(text)}; }
  static LineError value(std::string text) { return {Kind::value, std::move(text)}; }
  static LineError invalid(std::string text) { return {Kind::invalid, std::move(text)}; }

  std::string message() const;

  friend bool operator==(const LineError&, const LineError&) = default;
};

}  // namespace nimbrel::ical
