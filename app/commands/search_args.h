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
  return json::record("SearchArgs", json::required("q", &SearchArgs::q).describe("The query: plain words, \"a phrase\" and word* prefixes"),
                      json::optional("vaults", &SearchArgs::vaults).describe("Vault ids to search (texts that are not ids are skipped); absent: every registered vault"),
                      json::optional("space", &SearchArgs::space).describe("Only the vaults of this space, among those above"),
                      json::optional("kind", &SearchArgs::kind).describe("\"note\" or \"source\" narrows the hits to that kind of page; absent or any other text: both"),
                      json::optional("limit", &SearchArgs::limit, json::as_usize).describe("Most hits answered; absent: 20"));
}

}  // namespace nimbrel::app::commands::search_args
