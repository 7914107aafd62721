#pragma once
// Where a web view call keeps its record: the member "args" of the call's JSON body.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

namespace nimbrel::app::commands {

enum class PayloadKind { json, bytes };

// The value of "args", null included; otherwise the call's rejection text
// "invalid args `args` for command `{name}`: {e}".
Result<nlohmann::json, std::string> invoke_arguments(std::string_view name, std::string_view payload,
                                                     PayloadKind kind);

// The rejection text for a record that did not decode.
std::string invalid_args(std::string_view name, std::string_view failure);

}  // namespace nimbrel::app::commands
