#pragma once
// The one error value of the command layer: a code out of fourteen, a message
// for people and details for programs. Also its wire forms: the error document
// that servers send and the headless run prints, and the object the front end
// receives.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "libs/contracts/api_error.h"
#include "platform/base/result.h"
#include "platform/http/error.h"
#include "platform/json/error.h"

namespace nimbrel::e2e {
class E2eError;
}
namespace nimbrel::syncclient {
struct SyncError;
}
namespace nimbrel::agent {
struct AgentError;
}

namespace nimbrel::app {

// The codes and the error document are the contracts' (servers send them too).
using contracts::ErrorCode;
using contracts::error_code_texts;
using contracts::error_code_member_names;
using contracts::to_text;
using contracts::member_name;
using contracts::error_code_from_text;
using contracts::ErrorBody;
using contracts::ApiError;

struct ShellError {
  ErrorCode code = ErrorCode::internal;
  std::string text;
  nlohmann::json details = nlohmann::json::object();

  std::string message() const { return text; }

  static ShellError make(ErrorCode code, std::string message,
                         nlohmann::json details = nlohmann::json::object()) {
    return ShellError{code, std::move(message), std::move(details)};
  }
  static ShellError bad_request(std::string message) { return make(ErrorCode::bad_request, std::move(message)); }
  static ShellError not_found(std::string message) { return make(ErrorCode::not_found, std::move(message)); }
  static ShellError conflict(std::string message) { return make(ErrorCode::conflict, std::move(message)); }
  static ShellError internal(std::string message) { return make(ErrorCode::internal, std::move(message)); }
  static ShellError unavailable(std::string message) { return make(ErrorCode::unavailable, std::move(message)); }

  // internal "json: " and the reader's or writer's text (with its position, when it has one).
  static ShellError from_json_error(const json::Error& error);
  // internal "io: " and the system's text of the error; a full disk or spent quota is
  // disk_full() instead, which the user can act on.
  static ShellError from_io_error(const std::error_code& error);
  // invalid → bad_request, not a member → forbidden, conflict → conflict, each with the
  // carried text alone; the other kinds → internal with the whole display text.
  static ShellError from_e2e_error(const e2e::E2eError& error);
  // The sync engine's failures for the caller: the server's own code and message (with its
  // status in details), unavailable for a server out of reach or a missing copy folder,
  // bad_request with the bare text for a refusal, the store's and the path rules' own
  // conversions, internal for the local state and the file system (sync_errors.cpp).
  static ShellError from_sync_error(const syncclient::SyncError& error);
  // The assistant's failures, each with its own text: a provider's rate limit → rate_limited
  // and its other failures → unavailable; a tool contract's kinds, the store's not found,
  // conflict and invalid path, forbidden, bad YAML, unknown names and invalid jobs each to
  // their own code; key store, run hook, database, io and free text → internal
  // (agent_errors.cpp).
  static ShellError from_agent_error(const agent::AgentError& error);

  friend bool operator==(const ShellError&, const ShellError&) = default;
};

// What a full disk (or a spent quota) answers, whichever layer met it: unavailable, as the
// condition is outside the program and passes once space is freed.
inline constexpr std::string_view disk_full_text = "The disk is full: free some space and try again.";
ShellError disk_full();

// unavailable "that model is not set up on this device".
ShellError model_not_set_up();
// unavailable "the server cannot be reached: " and the transport's text, which never
// carries the request's URL.
ShellError server_unreachable(const http::Error& error);

// Display text: "NotFound: no such file".
std::string to_string(const ShellError& error);
// Diagnostic text for logs: ShellError { code: NotFound, message: "no such file", details: {} },
// or one field per line.
std::string debug_text(const ShellError& error, bool multiline = false);
// Writes the diagnostic text (so that test failures show the whole value).
std::ostream& operator<<(std::ostream& out, const ShellError& error);

inline ErrorBody error_body(const ShellError& error) { return {error.code, error.message(), error.details}; }
inline ShellError to_shell_error(ErrorBody&& body) {
  return {body.code, std::move(body.message), std::move(body.details)};
}
// The headless form of the error document.
inline std::string serialize_error(const ShellError& error) { return ApiError::serialize(error_body(error)); }

// The error of a failed server answer, from its status and its body text. A usable error
// document wins whatever the status; otherwise the status picks the code and the message
// is "the server answered {status}".
ShellError error_from_response(std::uint16_t status, std::string_view body);

// The code for a failed answer that carried no usable error document.
ErrorCode error_code_for_status(std::uint16_t status);

// The object the front end receives: {"error": {"code", "details", "message"}}.
nlohmann::json error_object(const ShellError& error);

using CommandResult = Result<nlohmann::json, ShellError>;
// A success value unchanged, or the error object as the failure answer.
Result<nlohmann::json, nlohmann::json> command_result_to_json(CommandResult result);

}  // namespace nimbrel::app
