#pragma once
// The error of the vCard code: a card that is not well-formed content lines (the parser's
// own text, kind prefix included) or one that breaks a rule of a card. Shown as
// "syntax: {}" or "invalid: {}".
#include <string>

namespace nimbrel::vcard {

struct VcardError {
  enum class Kind { syntax, invalid };

  Kind kind;
  std::string text;

  static VcardError syntax(std::string text) { return {Kind::syntax, std::move(text)}; }
  static VcardError invalid(std::string text) { return {Kind::invalid, std::move(text)}; }

  std::string message() const;

  friend bool operator==(const VcardError&, const VcardError&) = default;
};

}  // namespace nimbrel::vcard
