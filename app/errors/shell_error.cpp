/*
 * Converts failures of the JSON, file system, e2e and HTTP layers to ShellError and renders a
 * ShellError as display text, log text or JSON. A failed server answer is first read as an error
 * document, and its status is consulted only when that fails. JSON inside the log text passes
 * through one writer that tolerates broken UTF-8, whereas error_object() returns a value and
 * leaves the writing to its receiver.
 */
#include "app/errors/shell_error.h"

#include <ostream>

#include "libs/e2e/e2e_error.h"
#include "platform/fs/last_error.h"
#include "platform/json/record.h"

namespace nimbrel::app {

ShellError ShellError::from_json_error(const json::Error& error) {
  return internal("json: " + error.message());
}

ShellError ShellError::from_io_error(const std::error_code& error) {
  if (fs::is_disk_full(error)) return disk_full();
  return internal("io: " + error.message());
}

ShellError ShellError::from_e2e_error(const e2e::E2eError& error) {
  using Kind = e2e::E2eError::Kind;
  switch (error.kind()) {
    case Kind::invalid: return make(ErrorCode::bad_request, error.text());
    case Kind::not_member: return make(ErrorCode::forbidden, error.text());
    case Kind::conflict: return make(ErrorCode::conflict, error.text());
    // message() puts the kind in front of the text, as in "stale epoch: 3 > 2", so the kind is not
    // lost under the shared internal code.
    default: return internal(error.message());
  }
}

ShellError disk_full() { return ShellError::unavailable(std::string(disk_full_text)); }

ShellError model_not_set_up() { return ShellError::unavailable("that model is not set up on this device"); }

ShellError server_unreachable(const http::Error& error) {
  return ShellError::unavailable("the server cannot be reached: " + error.message());
}

namespace {

// Error texts never stop an error from being shown: bytes that are not UTF-8 are replaced.
std::string dump(const nlohmann::json& value, int indent = -1) {
  // The writer's default handler throws on a malformed byte. An indent of -1 gives a single line,
  // and false leaves non-ASCII characters unescaped.
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_quoted(std::string_view text) { return dump(nlohmann::json(text)); }

}  // namespace

std::string to_string(const ShellError& error) {
  std::string out(member_name(error.code));
  out += ": ";
  out += error.message();
  return out;
}

std::string debug_text(const ShellError& error, bool multiline) {
  if (!multiline) {
    return "ShellError { code: " + std::string(member_name(error.code)) +
           ", message: " + json_quoted(error.message()) + ", details: " + dump(error.details) + " }";
  }
  // Nested lines of the details take the field's indentation.
  std::string details = dump(error.details, 4);
  // Searching on from at + 1 starts inside the spaces just inserted, so no line break is handled
  // twice. Line breaks within strings are already escaped by the writer, so only the layout moves:
  // a key indented by 4 ends up indented by 8.
  for (std::size_t at = details.find('\n'); at != std::string::npos; at = details.find('\n', at + 1)) {
    details.insert(at + 1, "    ");
  }
  return "ShellError {\n    code: " + std::string(member_name(error.code)) + ",\n    message: " +
         json_quoted(error.message()) + ",\n    details: " + details + ",\n}";
}

std::ostream& operator<<(std::ostream& out, const ShellError& error) { return out << debug_text(error); }

ErrorCode error_code_for_status(std::uint16_t status) {
  switch (status) {
    case 400: return ErrorCode::bad_request;
    case 401: return ErrorCode::unauthorized;
    case 403: return ErrorCode::forbidden;
    case 404: return ErrorCode::not_found;
    case 409: return ErrorCode::conflict;
    case 429: return ErrorCode::rate_limited;
    case 503: return ErrorCode::unavailable;
    default: return ErrorCode::internal;
  }
}

ShellError error_from_response(std::uint16_t status, std::string_view body) {
  if (auto document = ApiError::deserialize(body)) return to_shell_error(std::move(document->error));
  return ShellError::make(error_code_for_status(status), "the server answered " + std::to_string(status));
}

nlohmann::json error_object(const ShellError& error) {
  // A braced list becomes a JSON object only if each element is a pair that starts with a string;
  // a third element in one of them would turn the list into an array.
  return {{"error", {{"code", to_text(error.code)}, {"details", error.details}, {"message", error.message()}}}};
}

Result<nlohmann::json, nlohmann::json> command_result_to_json(CommandResult result) {
  if (result) return std::move(*result);
  return fail(error_object(result.error()));
}

}  // namespace nimbrel::app
