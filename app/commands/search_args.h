#pragma once
// Argument record of the search command.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/record.h"

namespace nimbrel::app::commands::search_args {

// search. In the array form the scope comes right after the query.
struct SearchArgs {
  std::string q;
  std::optional<std::vector<std::string>> vaults{};  // none: every registered vault
  std::optional<std::string> space{};
  std::optional<std::string> kind{};   // "note" or "source" narrows; any other text does not
  std::optional<std::size_t> limit{};  // none: 20
  friend bool operator==(const SearchArgs&, const SearchArgs&) = default;
};
constexpr auto json_record(json::tag_t<SearchArgs>) {
  return json::record("SearchArgs", json::required("q", &SearchArgs::q),
                      json::optional("vaults", &SearchArgs::vaults),
                      json::optional("space", &SearchArgs::space),
                      json::optional("kind", &SearchArgs::kind),
                      json::optional("limit", &SearchArgs::limit, json::as_usize));
}

}  // namespace nimbrel::app::commands::search_args
