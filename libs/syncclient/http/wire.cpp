/*
 * Decodes reply bodies into records by way of the json_record descriptions. A manifest takes a
 * second step: its changes are decoded without path checks, then sorted into kept and refused, so
 * that one bad path does not fail the page.
 */
#include "libs/syncclient/http/wire.h"

#include <algorithm>

#include "libs/contracts/wire_records.h"
#include "platform/json/record.h"

namespace nimbrel::syncclient {

// refused is not part of the JSON; read_manifest fills it after decoding.
constexpr auto json_record(json::tag_t<Manifest>) {
  return json::record("Manifest", json::required("journalId", &Manifest::journal_id),
                      json::required("latestRev", &Manifest::latest_rev),
                      json::required("changes", &Manifest::changes, json::list_of(contracts::as_unchecked_change)),
                      json::required("truncated", &Manifest::truncated));
}

constexpr auto json_record(json::tag_t<Remote>) {
  return json::record("Remote", json::required("rev", &Remote::rev),
                      json::required("hash", &Remote::hash, contracts::as_content_hash),
                      json::required("size", &Remote::size),
                      json::required("chunks", &Remote::chunks, json::list_of(contracts::as_chunk_ref)));
}

constexpr auto json_record(json::tag_t<Missing>) {
  return json::record("Missing",
                      json::required("missing", &Missing::missing, json::list_of(contracts::as_content_hash)));
}

// Both lists keep the page's ascending order, so the larger of their last revisions is where the
// page ends. Kept changes up to 7 and a refused one at 9 give 9; the kept ones alone would give 7.
std::uint64_t Manifest::reached_rev() const {
  std::uint64_t rev = changes.empty() ? 0 : changes.back().rev;
  if (!refused.empty()) rev = std::max(rev, refused.back().rev);
  return changes.empty() && refused.empty() ? latest_rev : rev;
}

Result<Manifest, json::Error> read_manifest(std::string_view body) {
  auto page = json::from_text<Manifest>(body);
  if (!page) return page;
  std::vector<contracts::Change> kept;
  kept.reserve(page->changes.size());
  for (auto& change : page->changes) {
    if (auto checked = contracts::check_change_paths(change); checked) {
      kept.push_back(std::move(change));
    } else {
      // A change with a from_path is reported with both paths, as either may be the refused one.
      std::string sent = change.from_path ? *change.from_path + " -> " + change.path : std::move(change.path);
      page->refused.push_back(RefusedChange{change.rev, std::move(sent), checked.error().message()});
    }
  }
  page->changes = std::move(kept);
  return page;
}
Result<Remote, json::Error> read_remote(std::string_view body) { return json::from_text<Remote>(body); }
Result<Missing, json::Error> read_missing(std::string_view body) { return json::from_text<Missing>(body); }

}  // namespace nimbrel::syncclient
