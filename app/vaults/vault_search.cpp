#include "app/vaults/vault_search.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "app/errors/store_errors.h"
#include "app/records/ids.h"
#include "app/server_access/server_api.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_lookup.h"
#include "libs/search/search_indexes.h"
#include "platform/json/record.h"

namespace nimbrel::app {
namespace {

class TableAccess final : public search::AccessCheck {
 public:
  explicit TableAccess(SharedVaultAccessTable table) : table_(std::move(table)) {}
  bool allows(const codec::Ulid& vault, std::string_view path, bool) const override {
    return path_allowed(*table_, vault, path);
  }

 private:
  SharedVaultAccessTable table_;
};

nlohmann::json hit_json(const search::SearchHit& hit) {
  const search::HitFrontmatter& front = hit.frontmatter;
  return *json::to_value(SearchHit{
      .anchor = hit.anchor,
      .frontmatter = {.area = front.area, .tags = front.tags, .type = front.type, .updated = front.updated},
      .heading = hit.heading,
      .path = hit.path,
      .score = std::isfinite(hit.score) ? std::optional<double>(hit.score) : std::nullopt,
      .snippet = hit.snippet,
      .title = hit.title,
      .vault = hit.vault.to_string()});
}

double score_of(const nlohmann::json& hit) {
  const auto it = hit.find("score");
  if (it == hit.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// IEEE 754 total order for the scores that occur (finite, infinite, signed zeros).
bool ranks_above(double a, double b) {
  if (a == b) return !std::signbit(a) && std::signbit(b);
  return a > b;
}

}  // namespace

runtime::asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> search_vaults(
    SharedState state, std::vector<codec::Ulid> vaults, VaultSearch args) {
  const std::uint64_t limit = args.limit;
  search::SearchQuery query{.q = args.q,
                            .limit = limit,
                            .kind = args.kind == "note"     ? search::SearchKind::note
                                    : args.kind == "source" ? search::SearchKind::source
                                                            : search::SearchKind::any,
                            .mode = search::SearchMode::keyword};
  std::vector<codec::Ulid> open;
  std::vector<codec::Ulid> others;
  std::vector<search::SearchIndexHandle> handles;
  for (const codec::Ulid& vault : vaults) {
    auto copy = state->vault(vault);
    if (!copy) {
      // A copy whose open failed holds pages its server may never have seen: the server's
      // answer would pass for the vault's, so its failure is said instead.
      if (auto record = vault_record(*state, vault); record && record->local_path) {
        if (auto why = closed_copy_reason(*state, vault)) co_return fail(std::move(*why));
      }
      others.push_back(vault);
      continue;
    }
    open.push_back(vault);
    // A headless run ends right after its command: the index must first take in what
    // earlier runs wrote, not only what the follower task reached meanwhile.
    if (auto reached = co_await catch_up_vault(*state, vault, copy->search); !reached) {
      co_return fail(std::move(reached.error()));
    }
    if (std::find(handles.begin(), handles.end(), copy->search) == handles.end()) handles.push_back(copy->search);
  }
  std::vector<nlohmann::json> hits;
  if (!open.empty() && !handles.empty()) {
    auto access = std::make_shared<TableAccess>(state->access);
    auto pending = search::search_indexes(*state->blocking, std::move(handles), open, std::move(access), std::move(query));
    auto found = co_await std::move(pending);
    if (!found) co_return fail(from_search_error(std::move(found.error())));
    for (const search::SearchHit& hit : *found) hits.push_back(hit_json(hit));
  }
  // One server request at a time; a vault whose server fails is left out without a word.
  const std::string query_tail = "/search?q=" + percent_encode(args.q) + "&limit=" + std::to_string(limit) +
                                 "&kind=" + (args.kind ? percent_encode(*args.kind) : std::string("all"));
  for (const codec::Ulid& vault : others) {
    const auto records = vault_records(state->registry);
    const auto record = std::find_if(records.begin(), records.end(), [&](const VaultRecord& r) { return r.id == vault; });
    if (record == records.end()) continue;
    const std::string id = vault.to_string();
    auto answer = co_await api_send(state, record->server, "GET", "/vaults/" + id + query_tail);
    if (!answer || !answer->is_object()) continue;
    const auto found = answer->find("hits");
    if (found == answer->end() || !found->is_array()) continue;
    for (nlohmann::json& hit : *found) {
      if (hit.is_null()) hit = nlohmann::json::object();
      if (!hit.is_object()) continue;  // nothing to set "vault" on: not a hit
      hit["vault"] = id;
      hits.push_back(std::move(hit));
    }
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const nlohmann::json& a, const nlohmann::json& b) { return ranks_above(score_of(a), score_of(b)); });
  if (hits.size() > limit) hits.resize(static_cast<std::size_t>(limit));
  co_return hits;
}

}  // namespace nimbrel::app
