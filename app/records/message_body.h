#pragma once
// The message body is the engine's (libs/e2e); what the application adds is the reduction
// of a caller's reference to the keys a message carries.
#include <nlohmann/json.hpp>

#include "libs/e2e/message_body.h"

namespace nimbrel::app {

using e2e::Body;

// The reference carried in a body for one reference the caller gave: of its keys "kind",
// "vault", "path", "line" and "uid" those whose value is not null; a non-object gives {}.
nlohmann::json ref_for_message(const nlohmann::json& given);

}  // namespace nimbrel::app
