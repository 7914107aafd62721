#pragma once
// The file record a server answers for a write or a rename of a file on its copy.
#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "libs/contracts/entry.h"
#include "platform/base/result.h"

namespace nimbrel::app {

// The member "entry" of an object holding one, else the whole answer, read as an Entry (an
// object, or an array of the six values in order); the path must pass the path rules and is
// kept in NFC. Every malformed answer is internal "the server's entry did not parse".
Result<contracts::Entry, ShellError> parse_remote_entry(const nlohmann::json& answer);

}  // namespace nimbrel::app
