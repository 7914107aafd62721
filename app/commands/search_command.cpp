/*
 * Searches the vaults in scope and merges the hits into one ranked list. Vaults with an open copy
 * are searched together through their local indexes, after each index has caught up; the others
 * are asked for one by one from their servers. Local hits are converted to the same JSON form as
 * server hits, so that one sort and one cut serve both. A local failure ends the search, whereas a
 * failing server only costs its own hits.
 */
#include "app/commands/search_command.h"

#include <algorithm>
#include <cmath>

#include "app/state/app_state.h"
#include "app/commands/space_commands.h"
#include "app/records/ids.h"
#include "app/server_access/server_api.h"
#include "app/errors/store_errors.h"
#include "app/vaults/open_copy.h"
#include "libs/search/search_indexes.h"

namespace nimbrel::app::commands {
namespace {

// Lets the index search ask, for each vault and path, whether the access table allows it. It keeps
// its own handle to the table it was built with; the unnamed flag plays no part in the answer.
class TableAccess final : public search::AccessCheck {
 public:
  explicit TableAccess(SharedVaultAccessTable table) : table_(std::move(table)) {}
  bool allows(const codec::Ulid& vault, std::string_view path, bool) const override {
    return path_allowed(*table_, vault, path);
  }

 private:
  SharedVaultAccessTable table_;
};

// Front matter keys appear only when the page has a value, but a missing anchor or heading is an
// explicit null. A score that is infinite or NaN also becomes null, since JSON cannot hold it.
nlohmann::json hit_json(const search::SearchHit& hit) {
  nlohmann::json frontmatter = nlohmann::json::object();
  if (hit.frontmatter.area) frontmatter["area"] = *hit.frontmatter.area;
  if (!hit.frontmatter.tags.empty()) frontmatter["tags"] = hit.frontmatter.tags;
  if (hit.frontmatter.type) frontmatter["type"] = *hit.frontmatter.type;
  if (hit.frontmatter.updated) frontmatter["updated"] = *hit.frontmatter.updated;
  const auto optional_text = [](const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  };
  return nlohmann::json{{"anchor", optional_text(hit.anchor)},
                        {"frontmatter", std::move(frontmatter)},
                        {"heading", optional_text(hit.heading)},
                        {"path", hit.path},
                        {"score", std::isfinite(hit.score) ? nlohmann::json(hit.score) : nlohmann::json(nullptr)},
                        {"snippet", hit.snippet},
                        {"title", hit.title},
                        {"vault", hit.vault.to_string()}};
}

// A missing, null or non-numeric score counts as 0, so such a hit ranks below positive scores and
// above negative ones. No NaN reaches the sort this way.
double score_of(const nlohmann::json& hit) {
  const auto it = hit.find("score");
  if (it == hit.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// IEEE 754 total order for the scores that occur (finite, infinite, signed zeros).
bool ranks_above(double a, double b) {
  // 0.0 and -0.0 compare equal, so the sign bit decides: (0.0, -0.0) is true and (-0.0, 0.0) is
  // false. Two identical values give false both ways, as a sort's comparison must.
  if (a == b) return !std::signbit(a) && std::signbit(b);
  return a > b;
}

}  // namespace

asio::awaitable<Result<std::vector<codec::Ulid>, ShellError>> scope_vaults(
    SharedState state, std::optional<std::vector<std::string>> vaults, std::optional<std::string> space) {
  std::vector<codec::Ulid> scope;
  if (!vaults) {
    for (const VaultRecord& record : vault_records(state->registry)) scope.push_back(record.id);
  } else {
    for (const std::string& text : *vaults) {
      if (auto id = codec::Ulid::parse(text)) scope.push_back(*id);
    }
  }
  if (!space) co_return scope;
  auto members = co_await space_vaults(std::move(state), std::move(*space));
  if (!members) co_return fail(std::move(members.error()));
  // Keeps the order and the duplicates of the scope: [A, B, A] narrowed to a space holding only A
  // gives [A, A].
  std::erase_if(scope, [&](const codec::Ulid& id) { return std::find(members->begin(), members->end(), id) == members->end(); });
  co_return scope;
}

asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> search(SharedState state,
                                                                        search_args::SearchArgs args) {
  const std::uint64_t limit = args.limit.value_or(20);
  // `args.q` is copied, not moved, because the server requests below need it again after `query`
  // has been given away.
  search::SearchQuery query{.q = args.q,
                            .limit = limit,
                            .kind = args.kind == "note"     ? search::SearchKind::note
                                    : args.kind == "source" ? search::SearchKind::source
                                                            : search::SearchKind::any,
                            .mode = search::SearchMode::keyword};
  auto scope = co_await scope_vaults(state, args.vaults, args.space);
  if (!scope) co_return fail(std::move(scope.error()));

  std::vector<codec::Ulid> open;
  std::vector<codec::Ulid> others;
  std::vector<search::SearchIndexHandle> handles;
  // Splits the scope by whether this device has the vault open.
  for (const codec::Ulid& vault : *scope) {
    auto copy = state->vault(vault);
    if (!copy) {
      others.push_back(vault);
      continue;
    }
    open.push_back(vault);
    // A headless run ends right after its command: the index must first take in what
    // earlier runs wrote, not only what the follower task reached meanwhile.
    if (auto reached = co_await catch_up_vault(*state, vault, copy->search); !reached) {
      // Unlike a server failure, this ends the whole command, since results from an index that
      // lags behind would look complete.
      co_return fail(std::move(reached.error()));
    }
    // Vaults can share one index; it is passed on once, while `open` still lists each vault to be
    // searched.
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
    // Read afresh for each vault, as the registry may change while a request is awaited. `records`
    // must stay in scope across the await because `record` points into it. An id that no record
    // has is skipped.
    const auto records = vault_records(state->registry);
    const auto record = std::find_if(records.begin(), records.end(), [&](const VaultRecord& r) { return r.id == vault; });
    if (record == records.end()) continue;
    const std::string id = vault.to_string();
    auto answer = co_await api_send(state, record->server, "GET", "/vaults/" + id + query_tail);
    if (!answer || !answer->is_object()) continue;
    const auto found = answer->find("hits");
    if (found == answer->end() || !found->is_array()) continue;
    for (nlohmann::json& hit : *found) {
      // A null entry becomes an object that will hold only "vault" and ranks with score 0.
      if (hit.is_null()) hit = nlohmann::json::object();
      if (!hit.is_object()) continue;  // nothing to set "vault" on: not a hit
      // Replaces whatever the server wrote there, so the hit names the id this device asked for.
      hit["vault"] = id;
      hits.push_back(std::move(hit));
    }
  }
  // Stable, so equal scores keep the order of collection: local hits first, then the servers' in
  // scope order.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const nlohmann::json& a, const nlohmann::json& b) { return ranks_above(score_of(a), score_of(b)); });
  // The limit went to each source separately, so the merged list can exceed it: with 20, the local
  // search and two servers may bring 60 hits, of which the best 20 stay.
  if (hits.size() > limit) hits.resize(static_cast<std::size_t>(limit));
  co_return hits;
}

namespace {
constexpr CommandRow search_rows[] = {command<&search>("search")};
}  // namespace

CommandRows search_command_rows() noexcept { return search_rows; }

}  // namespace nimbrel::app::commands
