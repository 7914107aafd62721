/*
 * Models a failure as a variant of small structs: the alternative held is the kind, which is<V>()
 * tests, and message() derives the wording from it.
 */
#pragma once
// The failures of an assistant's tool call, each with its exact message.
#include <string>
#include <variant>

namespace nimbrel::contracts {

struct ContractError {
  struct OutOfScope {
    std::string text;
    friend bool operator==(const OutOfScope&, const OutOfScope&) = default;
  };
  struct InvalidArguments {
    std::string text;
    friend bool operator==(const InvalidArguments&, const InvalidArguments&) = default;
  };
  struct NotFound {
    std::string text;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  // Has no text, so two of these always compare equal.
  struct OverBudget {
    friend bool operator==(const OverBudget&, const OverBudget&) = default;
  };
  // Shown as its text alone.
  struct Other {
    std::string text;
    friend bool operator==(const Other&, const Other&) = default;
  };

  // The first alternative is the default, so a ContractError{} is OutOfScope with empty text;
  // reordering the list would change that.
  std::variant<OutOfScope, InvalidArguments, NotFound, OverBudget, Other> value;

  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value);
  }

  std::string message() const;

  friend bool operator==(const ContractError&, const ContractError&) = default;
};

}  // namespace nimbrel::contracts
