/*
 * Fixes the JSON shape of a search answer by pairing plain structs with the records that name,
 * order and describe their keys. A hit nests its page's front matter. The two treat a missing
 * value differently: front matter leaves the key out, while a hit keeps the key and writes null.
 */
#pragma once
// Answer records of the search command.
#include <optional>
#include <string>
#include <vector>

#include "platform/json/record.h"

namespace nimbrel::app::commands {

// The front matter as a hit shows it: only what the page has.
struct PageFrontmatter {
  std::optional<std::string> area;
  std::vector<std::string> tags;
  std::optional<std::string> type;
  std::optional<std::string> updated;
};
// An empty `tags` list is left out like an absent text, so a page with only an area gives {"area":
// "x"} and a page with nothing gives {}.
constexpr auto json_record(json::tag_t<PageFrontmatter>) {
  using F = PageFrontmatter;
  return json::record(
      "PageFrontmatter", json::optional("area", &F::area).describe("The page's `area`; absent when it has none"),
      json::defaulted("tags", &F::tags).omit_if_default().describe("The page's `tags`; absent when it has none"),
      json::optional("type", &F::type).describe("The page's `type` (\"note\", \"source\" …); absent when it has none"),
      json::optional("updated", &F::updated).describe("The page's `updated` date as written; absent when it has none"));
}

// One hit, best first in the list.
struct SearchHit {
  std::optional<std::string> anchor;
  PageFrontmatter frontmatter;
  std::optional<std::string> heading;
  std::string path;
  // Optional because JSON has no way to write an infinity or NaN.
  std::optional<double> score;
  std::string snippet;
  std::string title;
  std::string vault;
};
// The three optional fields are written as null, so a reader finds the same eight keys in each
// hit.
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

}  // namespace nimbrel::app::commands
