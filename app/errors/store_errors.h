#pragma once
// ShellError from the vault store's, the path rules' and the search index's failures.
#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "libs/contracts/search_error.h"
#include "libs/contracts/store_error.h"

namespace nimbrel::app {

// An entry as a JSON value (keys in byte order), as conflict details carry it.
nlohmann::json entry_json(const contracts::Entry& entry);

ShellError from_store_error(contracts::StoreError error);
ShellError from_path_error(const contracts::PathError& error);
ShellError from_search_error(contracts::SearchError error);

}  // namespace nimbrel::app
