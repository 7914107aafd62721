#include "libs/syncclient/client/push.h"

#include <algorithm>
#include <map>

#include "libs/syncclient/client/local_entry.h"
#include "libs/syncclient/client/upload_commit.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"

namespace nimbrel::syncclient {

namespace {

struct JournalPosition {
  std::uint64_t local_rev = 0;
  std::optional<std::string> store_journal;  // none when the store's id could not be read
};

// Where the last push ended. A store whose journal id changed rebuilt its index, and its
// revisions start again: the whole new journal is looked at.
SyncTask<JournalPosition> read_position(SyncClient& client) {
  JournalPosition out;
  auto rev = co_await client.sync_state.meta_number("local_rev");
  if (!rev) co_return fail(std::move(rev.error()));
  out.local_rev = *rev;
  if (auto id = co_await client.store->journal_id(client.vault); id && !id->empty()) out.store_journal = std::move(*id);
  auto stored = co_await client.sync_state.get_meta("local_journal_id");
  if (!stored) co_return fail(std::move(stored.error()));
  if (out.store_journal && *stored && **stored != *out.store_journal) out.local_rev = 0;
  co_return out;
}

// Adds every path the journal names after `since`, and its renames to `moves`; gives the
// journal's head as read. `took_away`: whether a change removed or moved a file.
SyncTask<std::uint64_t> read_journal(SyncClient& client, std::uint64_t since, std::set<std::string>& paths,
                                     StoreMoves& moves, bool& took_away) {
  std::uint64_t head = since;
  for (;;) {
    auto page = co_await client.store->changes(client.vault, since, PUSH_JOURNAL_PAGE);
    if (!page) co_return fail(SyncError::local_store(std::move(page.error())));
    head = std::max(head, page->latest_rev);
    for (auto& change : page->changes) {
      since = std::max(since, change.rev);
      if (change.op != contracts::ChangeOp::put) took_away = true;
      if (change.from_path) {
        if (change.op == contracts::ChangeOp::rename) moves.insert_or_assign(*change.from_path, change.path);
        paths.insert(std::move(*change.from_path));
      }
      paths.insert(std::move(change.path));
    }
    if (page->changes.size() < PUSH_JOURNAL_PAGE) co_return head;
  }
}

// Every file of the store, for a copy that never synced anything.
SyncTask<void> add_every_file(SyncClient& client, std::set<std::string>& paths) {
  auto entries = co_await client.store->list(client.vault, "", true);
  if (!entries) co_return fail(SyncError::local_store(std::move(entries.error())));
  for (auto& e : *entries)
    if (!e.is_dir) paths.insert(std::move(e.path));
  co_return Result<void, SyncError>();
}

// Judges each path by what it is now against its synced base. The ignore rules are asked
// only of files that exist: a deleted file with a base goes as a delete even if now ignored.
constexpr std::size_t records_read_whole = 256;

// `from_index`: a long list takes the files as the store's index lists them, in one read,
// instead of a look-up (with its stat) per path. Only the count at a copy's open uses it:
// what it may miss (an edit the index has not seen yet) a cycle's rescan finds first.
SyncTask<PushPlan> classify(SyncClient& client, const std::set<std::string>& paths, bool from_index = false) {
  PushPlan plan;
  std::optional<std::map<std::string, LocalEntry>> listed;
  if (from_index && paths.size() > records_read_whole) {
    auto entries = co_await client.store->list(client.vault, "", true);
    if (!entries) co_return fail(SyncError::local_store(std::move(entries.error())));
    listed.emplace();
    for (auto& e : *entries)
      if (!e.is_dir) listed->emplace(std::move(e.path), LocalEntry{e.hash, e.size, e.rev});
  }
  // The rules as the pass first needs them: each fresh look costs the stats of both ignore
  // files, and a pass over every unpushed file at a copy's open made that per file.
  std::shared_ptr<const vaultstore::IgnoreRules> rules;
  // A long list reads the synced base in one query rather than a database trip per path.
  std::optional<std::map<std::string, SyncedFile>> records;
  if (paths.size() > records_read_whole) {
    auto all = co_await client.sync_state.file_records();
    if (!all) co_return fail(std::move(all.error()));
    records = std::move(*all);
  }
  for (const auto& path : paths) {
    Result<std::optional<LocalEntry>, SyncError> local{std::nullopt};
    if (listed) {
      if (const auto it = listed->find(path); it != listed->end()) local = std::optional<LocalEntry>(it->second);
    } else {
      local = co_await store_entry(client, path);
    }
    if (!local) co_return fail(std::move(local.error()));
    Result<std::optional<SyncedFile>, SyncError> base{std::nullopt};
    if (records) {
      if (const auto it = records->find(path); it != records->end()) base = std::optional<SyncedFile>(it->second);
    } else {
      base = co_await client.sync_state.file_record(path);
    }
    if (!base) co_return fail(std::move(base.error()));
    if (!*local) {
      if (*base) plan.deletes.push_back(PlannedDelete{path, (*base)->hash, (*base)->rev});
      continue;
    }
    if (!rules) {
      auto store = client.store->get(client.vault);
      if (!store) co_return fail(SyncError::local_store(std::move(store.error())));
      rules = (*store)->ignore_rules();
    }
    if (vaultstore::is_ignored_file(*rules, path)) continue;
    if (!*base) plan.puts.push_back(PlannedPut{path, (*local)->hash});
    else if ((*base)->hash != (*local)->hash)
      plan.changes.push_back(PlannedChange{path, (*local)->hash, (*base)->hash, (*base)->rev});
  }
  co_return plan;
}

// The local-delete guard: a mass delete (or any delete while earlier ones wait) is held for
// the user's answer; deletes that go are sent only while the copy's folder is in place, so a
// moved folder or an unmounted drive never reaches the server as deletes of everything.
SyncTask<void> guard_deletes(SyncClient& client, PushPlan& plan) {
  if (plan.deletes.empty()) co_return Result<void, SyncError>();
  auto held = co_await client.sync_state.held_rows(HeldDirection::push);
  if (!held) co_return fail(std::move(held.error()));
  auto synced = co_await client.sync_state.count_files();
  if (!synced) co_return fail(std::move(synced.error()));
  if (holds_local_deletes(plan.deletes.size(), *synced, !held->empty())) {
    log::warn(client_log, "local deletes held; the copy asks first",
              {{"vault", client.vault.to_string()},
               {"held", static_cast<std::uint64_t>(plan.deletes.size())},
               {"synced", *synced}});
    std::vector<HeldDelete> rows;
    for (auto& d : plan.deletes) rows.push_back(HeldDelete{std::move(d.path), HeldDirection::push, d.base_rev, {}, {}});
    plan.deletes.clear();
    co_return co_await client.sync_state.hold_deletes(std::move(rows));
  }
  if (client.skip_marker_check) co_return Result<void, SyncError>();
  auto missing = co_await check_copy_marker(client);
  if (!missing) co_return fail(std::move(missing.error()));
  if (*missing) co_return fail(SyncError::folder_missing(std::move(**missing)));
  co_return Result<void, SyncError>();
}

}  // namespace

namespace {

// The put the store's renames took `from` to, following them one after another.
std::optional<std::size_t> moved_to_put(const PushPlan& plan, const std::vector<bool>& matched, std::string at,
                                        const StoreMoves& moves) {
  for (std::size_t step = 0; step < moves.size(); ++step) {
    const auto next = moves.find(at);
    if (next == moves.end()) return std::nullopt;
    at = next->second;
    for (std::size_t k = 0; k < plan.puts.size(); ++k)
      if (!matched[k] && plan.puts[k].path == at) return k;
  }
  return std::nullopt;
}

}  // namespace

void pair_renames(PushPlan& plan, const StoreMoves& moves) {
  std::vector<bool> matched(plan.puts.size(), false);
  if (!moves.empty()) {
    // A page renamed and edited is still that page: a delete and a new file would leave
    // another device's edit of it behind at the old name.
    std::vector<PlannedDelete> left;
    for (auto& d : plan.deletes) {
      const auto k = moved_to_put(plan, matched, d.path, moves);
      if (!k) {
        left.push_back(std::move(d));
        continue;
      }
      matched[*k] = true;
      std::optional<contracts::ContentHash> edited;
      if (plan.puts[*k].hash != d.base_hash) edited = plan.puts[*k].hash;
      plan.renames.push_back(PlannedRename{std::move(d.path), plan.puts[*k].path, d.base_hash, d.base_rev, edited});
    }
    plan.deletes = std::move(left);
  }
  std::vector<PlannedDelete> deletes;
  for (auto& d : plan.deletes) {
    std::size_t k = 0;
    while (k < plan.puts.size() && (matched[k] || plan.puts[k].hash != d.base_hash)) ++k;
    if (k == plan.puts.size()) {
      deletes.push_back(std::move(d));
      continue;
    }
    matched[k] = true;
    plan.renames.push_back(PlannedRename{std::move(d.path), plan.puts[k].path, d.base_hash, d.base_rev});
  }
  plan.deletes = std::move(deletes);
  std::vector<PlannedPut> puts;
  for (std::size_t k = 0; k < plan.puts.size(); ++k)
    if (!matched[k]) puts.push_back(std::move(plan.puts[k]));
  plan.puts = std::move(puts);
  std::stable_sort(plan.renames.begin(), plan.renames.end(),
                   [](const PlannedRename& a, const PlannedRename& b) { return a.from < b.from; });
}

bool holds_local_deletes(std::uint64_t deletes, std::uint64_t synced, bool already_held) {
  if (deletes == 0) return false;
  return already_held || (deletes >= HOLD_LOCAL_DELETES_AT && 4 * deletes > synced);
}

namespace {

// What a push would send now: the journal since the last push (every file for a copy that
// never synced) with `candidates`, judged against the synced base.
struct PushScope {
  JournalPosition position;
  std::uint64_t head = 0;
  PushPlan plan;
};

// `moves_only`: only the renames are wanted, and a journal that removed nothing has none.
SyncTask<PushScope> plan_push(SyncClient& client, std::set<std::string> candidates, bool from_index = false,
                              bool moves_only = false) {
  auto position = co_await read_position(client);
  if (!position) co_return fail(std::move(position.error()));

  if (position->local_rev == 0) {
    auto synced = co_await client.sync_state.count_files();
    if (!synced) co_return fail(std::move(synced.error()));
    if (*synced == 0) {
      auto listed = co_await add_every_file(client, candidates);
      if (!listed) co_return fail(std::move(listed.error()));
    }
  }
  StoreMoves moves;
  bool took_away = false;
  auto head = co_await read_journal(client, position->local_rev, candidates, moves, took_away);
  if (!head) co_return fail(std::move(head.error()));
  if (moves_only && !took_away) co_return PushScope{std::move(*position), *head, {}};
  std::erase_if(candidates, [](const std::string& p) { return is_local_only(p); });

  auto plan = co_await classify(client, candidates, from_index);
  if (!plan) co_return fail(std::move(plan.error()));
  pair_renames(*plan, moves);
  co_return PushScope{std::move(*position), *head, std::move(*plan)};
}

}  // namespace

SyncTask<std::map<std::string, std::string>> unpushed_moves(SyncClient& client) {
  std::map<std::string, std::string> moves;
  // Without a synced base nothing was moved from a synced path.
  auto any = co_await client.sync_state.has_files();
  if (!any) co_return fail(std::move(any.error()));
  if (!*any) co_return moves;
  auto scope = co_await plan_push(client, {}, false, true);
  if (!scope) co_return fail(std::move(scope.error()));
  for (auto& r : scope->plan.renames) moves.emplace(std::move(r.from), std::move(r.to));
  co_return moves;
}

SyncTask<std::uint64_t> count_unpushed(SyncClient& client) {
  auto position = co_await read_position(client);
  if (!position) co_return fail(std::move(position.error()));
  if (position->local_rev == 0) {
    auto synced = co_await client.sync_state.count_files();
    if (!synced) co_return fail(std::move(synced.error()));
    if (*synced == 0) {
      // A copy that never synced would send every file the rules let through: its list of
      // paths counts them, where judging each against an empty base costs a pass over all.
      auto paths = co_await client.store->file_paths(client.vault);
      if (!paths) co_return fail(SyncError::local_store(std::move(paths.error())));
      auto store = client.store->get(client.vault);
      if (!store) co_return fail(SyncError::local_store(std::move(store.error())));
      const auto rules = (*store)->ignore_rules();
      std::uint64_t waiting = 0;
      for (const auto& path : *paths)
        if (!is_local_only(path) && !vaultstore::is_ignored_file(*rules, path)) ++waiting;
      co_return waiting;
    }
  }
  auto scope = co_await plan_push(client, {}, true);
  if (!scope) co_return fail(std::move(scope.error()));
  const PushPlan& plan = scope->plan;
  co_return std::uint64_t{plan.renames.size() + plan.deletes.size() + plan.puts.size() + plan.changes.size()};
}

SyncTask<void> push_changes(SyncClient& client, CycleReport& report, std::set<std::string> candidates) {
  auto scope = co_await plan_push(client, std::move(candidates));
  if (!scope) co_return fail(std::move(scope.error()));
  const JournalPosition& position = scope->position;
  auto guarded = co_await guard_deletes(client, scope->plan);
  if (!guarded) co_return fail(std::move(guarded.error()));

  RecordBatch batch;
  auto sent = co_await upload_and_commit(client, std::move(scope->plan), batch, report);
  // What the server took is recorded even when the pass stopped early.
  if (!batch.empty()) {
    auto recorded = co_await client.sync_state.record_files(std::move(batch));
    if (!recorded) co_return fail(std::move(recorded.error()));
  }
  if (!sent) co_return fail(std::move(sent.error()));
  // A file that failed goes again: the same journal range is read next cycle.
  if (report.failed != 0) co_return Result<void, SyncError>();

  auto stored = co_await client.sync_state.set_local_rev(scope->head);
  if (!stored) co_return fail(std::move(stored.error()));
  if (position.store_journal) {
    auto id = co_await client.sync_state.set_meta("local_journal_id", *position.store_journal);
    if (!id) co_return fail(std::move(id.error()));
  }
  client.local_rev = scope->head;
  co_return Result<void, SyncError>();
}

}  // namespace nimbrel::syncclient
