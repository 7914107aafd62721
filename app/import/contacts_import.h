#pragma once
// Importing vCard text into an address book, wherever the vault lives: the cards of an open
// copy are written here as one import (import_writes.h), a vault without a copy here hands the
// text to its server. It sits above the calendar floor because it writes through the import's
// batched writes.
#include <string>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::import_ {

// {"imported", "skipped", "unreadable"}: cards written, cards whose UID the book holds already
// (or whose file was taken meanwhile), texts that are no card; a server's answer as it comes.
// bad_request "“{book}” is not an address book name" for a blank name, one holding "/" or
// "\", or one that names no address-book folder.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> import_contacts(SharedState state, std::string vault,
                                                                            std::string book, std::string text);

}  // namespace nimbrel::app::import_
