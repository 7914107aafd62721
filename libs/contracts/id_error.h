#pragma once
// The refusals of the identifier checks, each carrying the rejected text.
#include <string>
#include <variant>

namespace nimbrel::contracts {

struct IdError {
  struct NotUlid {
    std::string text;
    friend bool operator==(const NotUlid&, const NotUlid&) = default;
  };
  struct NotUserId {
    std::string text;
    friend bool operator==(const NotUserId&, const NotUserId&) = default;
  };
  struct InvalidUsername {
    std::string text;
    friend bool operator==(const InvalidUsername&, const InvalidUsername&) = default;
  };
  struct InvalidProviderId {
    std::string text;
    friend bool operator==(const InvalidProviderId&, const InvalidProviderId&) = default;
  };

  std::variant<NotUlid, NotUserId, InvalidUsername, InvalidProviderId> value;

  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value);
  }

  // The rejected text, whichever the variant.
  const std::string& text() const noexcept;

  std::string message() const;

  friend bool operator==(const IdError&, const IdError&) = default;
};

}  // namespace nimbrel::contracts
