#pragma once
// The one error value of the command layer: a code out of fourteen, a message
// for people and details for programs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimbrel::app {

// The order is also each code's number.
enum class ErrorCode : std::uint8_t {
  BadRequest,
  InvalidPath,
  Unauthorized,
  Forbidden,
  NotFound,
  Conflict,
  PolicyUnsupported,
  Ignored,
  MissingChunks,
  RateLimited,
  OverBudget,
  ScopeViolation,
  Unavailable,
  Internal,
};

inline constexpr std::array<std::string_view, 14> error_code_texts = {
    "bad_request",    "invalid_path", "unauthorized", "forbidden",       "not_found",
    "conflict",       "policy_unsupported", "ignored", "missing_chunks", "rate_limited",
    "over_budget",    "scope_violation", "unavailable", "internal"};

inline constexpr std::array<std::string_view, 14> error_code_member_names = {
    "BadRequest",  "InvalidPath",       "Unauthorized", "Forbidden",     "NotFound",
    "Conflict",    "PolicyUnsupported", "Ignored",      "MissingChunks", "RateLimited",
    "OverBudget",  "ScopeViolation",    "Unavailable",  "Internal"};

// The code's JSON text, e.g. "bad_request".
constexpr std::string_view to_text(ErrorCode code) { return error_code_texts[static_cast<std::size_t>(code)]; }
// The member name used in display texts, e.g. "BadRequest".
constexpr std::string_view member_name(ErrorCode code) {
  return error_code_member_names[static_cast<std::size_t>(code)];
}
// Exact match of a JSON text; none for anything else.
std::optional<ErrorCode> error_code_from_text(std::string_view text);

struct ShellError {
  ErrorCode code = ErrorCode::Internal;
  std::string message;
  nlohmann::json details = nlohmann::json::object();

  static ShellError make(ErrorCode code, std::string message,
                         nlohmann::json details = nlohmann::json::object()) {
    return ShellError{code, std::move(message), std::move(details)};
  }
  static ShellError bad_request(std::string message) { return make(ErrorCode::BadRequest, std::move(message)); }
  static ShellError not_found(std::string message) { return make(ErrorCode::NotFound, std::move(message)); }
  static ShellError conflict(std::string message) { return make(ErrorCode::Conflict, std::move(message)); }
  static ShellError internal(std::string message) { return make(ErrorCode::Internal, std::move(message)); }
  static ShellError unavailable(std::string message) { return make(ErrorCode::Unavailable, std::move(message)); }

  friend bool operator==(const ShellError&, const ShellError&) = default;
};

}  // namespace nimbrel::app
