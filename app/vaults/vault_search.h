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
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// The front matter as a hit shows it: only what the page has.
struct PageFrontmatter {
  std::optional<std::string> area;
  std::vector<std::string> tags;
  std::optional<std::string> type;
  std::optional<std::string> updated;
};
constexpr auto json_record(json::tag_t<PageFrontmatter>) {
  using F = PageFrontmatter;
  return json::record(
      "PageFrontmatter", json::optional("area", &F::area).describe("The page's `area`; absent when it has none"),
      json::defaulted("tags", &F::tags).omit_if_default().describe("The page's `tags`; absent when it has none"),
      json::optional("type", &F::type).describe("The page's `type` (\"note\", \"source\" …); absent when it has none"),
      json::optional("updated", &F::updated).describe("The page's `updated` date as written; absent when it has none"));
}

// One hit, best first in the list: a missing anchor or heading, and a score that is no
// finite number, are null.
struct SearchHit {
  std::optional<std::string> anchor;
  PageFrontmatter frontmatter;
  std::optional<std::string> heading;
  std::string path;
  std::optional<double> score;
  std::string snippet;
  std::string title;
  std::string vault;
};
constexpr auto json_record(json::tag_t<SearchHit>) {
  using H = SearchHit;
  return json::record(
      "SearchHit",
      json::optional("anchor", &H::anchor).null_if_absent().describe("The anchor of the heading the hit is under; null when none"),
      json::required("frontmatter", &H::frontmatter).describe("What the page's front matter says of it"),
      json::optional("heading", &H::heading).null_if_absent().describe("The heading the hit is under; null when none"),
      json::required("path", &H::path).describe("The page's vault-relative path"),
      json::optional("score", &H::score).null_if_absent().describe("How well it matches, higher is better; null when it is no number"),
      json::required("snippet", &H::snippet).describe("The text around the match, on one line (\"…\" where it is cut); the page's title when only the title matched"),
      json::required("title", &H::title).describe("The page's title"),
      json::required("vault", &H::vault).describe("The id of the vault the page is in"));
}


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
