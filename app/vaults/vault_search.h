#pragma once
// One search across vaults: the open copies' full-text indexes together (after each copy's
// index has taken in what is on disk), then the server of each other vault, one request at a
// time. The hits of all of them in one order, best score first, then the limit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

struct VaultSearch {
  std::string q;
  std::optional<std::string> kind;  // "note" or "source" narrows; any other text does not
  std::uint64_t limit = 20;
};

// Each hit as the front end reads it, with the id of its vault. A copy's index failure is the
// error; a vault whose server fails, or answers no hits, is left out without a word.
runtime::asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> search_vaults(
    SharedState state, std::vector<codec::Ulid> vaults, VaultSearch search);

}  // namespace nimbrel::app
