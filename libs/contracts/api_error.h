#pragma once
// The error document servers send, {"error": {"code", "message", "details"}}, with its
// fourteen codes. The command layer and the sync client read it with the one reader here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/json/error.h"

namespace nimbrel::contracts {

// The order is also each code's number.
enum class ErrorCode : std::uint8_t {
  bad_request,
  invalid_path,
  unauthorized,
  forbidden,
  not_found,
  conflict,
  policy_unsupported,
  ignored,
  missing_chunks,
  rate_limited,
  over_budget,
  scope_violation,
  unavailable,
  internal,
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

// The body of the error document: code, message, details, in this order.
struct ErrorBody {
  ErrorCode code = ErrorCode::internal;
  std::string message;
  nlohmann::json details;  // null when a server's body has no "details"

  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

// The error document: {"error": ErrorBody}.
struct ApiError {
  ErrorBody error;

  // Reads a document from text: an object whose "error" appears once and holds an object
  // with "code" (one of the fourteen texts), "message" and optionally "details"; other keys
  // are skipped and a repeated key refuses the document.
  static Result<ApiError, json::Error> deserialize(std::string_view text);
  // Compact, keys in declared order ("code", "message", "details").
  static std::string serialize(const ErrorBody& body);

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

}  // namespace nimbrel::contracts
