/*
 * Digs the command's record out of the call body and words each failure as one rejection text.
 */
#include "app/commands/invoke_arguments.h"

#include "app/commands/argument_text.h"

namespace nimbrel::app::commands {

std::string invalid_args(std::string_view name, std::string_view failure) {
  std::string text = "invalid args `args` for command `";
  text += name;
  text += "`: ";
  text += failure;
  return text;
}

Result<nlohmann::json, std::string> invoke_arguments(std::string_view name, std::string_view payload,
                                                     PayloadKind kind) {
  const std::string command(name);
  if (kind == PayloadKind::bytes) {
    return fail(invalid_args(name, "command " + command + " expected a value for key args but the IPC call used a bytes payload"));
  }
  auto body = parse_argument_text(payload);
  if (!body) return fail(invalid_args(name, body.error().message()));
  // A body that is not an object gets the end iterator, so `[1]` and `{}` both end as "missing
  // required key args", while `{"args": null}` is found and returned.
  const auto args = body->is_object() ? body->find("args") : body->end();
  if (args == body->end()) return fail(invalid_args(name, "command " + command + " missing required key args"));
  return std::move(*args);
}

}  // namespace nimbrel::app::commands
