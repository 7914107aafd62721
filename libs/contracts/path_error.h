#pragma once
// The refusals of the vault path rules (vault_path.h), each with its exact message.
#include <string>
#include <variant>

namespace nimbrel::contracts {

struct PathError {
  struct Absolute {
    friend bool operator==(const Absolute&, const Absolute&) = default;
  };
  struct Backslash {
    friend bool operator==(const Backslash&, const Backslash&) = default;
  };
  struct ControlChar {
    friend bool operator==(const ControlChar&, const ControlChar&) = default;
  };
  struct EmptySegment {
    friend bool operator==(const EmptySegment&, const EmptySegment&) = default;
  };
  struct DotSegment {
    friend bool operator==(const DotSegment&, const DotSegment&) = default;
  };
  struct HiddenSegment {
    std::string segment;
    friend bool operator==(const HiddenSegment&, const HiddenSegment&) = default;
  };
  struct NotPortable {
    std::string segment;
    friend bool operator==(const NotPortable&, const NotPortable&) = default;
  };
  struct TooLong {
    friend bool operator==(const TooLong&, const TooLong&) = default;
  };

  std::variant<Absolute, Backslash, ControlChar, EmptySegment, DotSegment, HiddenSegment,
               NotPortable, TooLong>
      value;

  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value);
  }

  // "absolute path", "hidden segment: .git", "not portable to Windows: a?b", ...
  std::string message() const;

  friend bool operator==(const PathError&, const PathError&) = default;
};

}  // namespace nimbrel::contracts
