#pragma once
// Reading the process environment.
#include <cstdlib>
#include <optional>
#include <string_view>

namespace nimbrel {

// The variable's value, or nothing when it is unset. The text lives in the environment:
// valid until the variable is set again.
inline std::optional<std::string_view> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace nimbrel
