#pragma once
// Argument values given as JSON text (the --cmd line, the web view's call body).
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/json/error.h"

namespace nimbrel::app::commands {

// One whole JSON value; only white space may follow it. A key given twice keeps its last
// value. Nesting deeper than 127 levels fails with "recursion limit exceeded". Errors carry
// the reader's line and column ("EOF while parsing a value at line 1 column 0").
Result<nlohmann::json, json::Error> parse_argument_text(std::string_view text);

}  // namespace nimbrel::app::commands
