#include "libs/syncclient/client/pull.h"

#include <algorithm>
#include <map>

#include "libs/syncclient/client/apply_change.h"
#include "libs/syncclient/client/local_entry.h"
#include "libs/syncclient/client/page_commit.h"
#include "libs/syncclient/client/push.h"
#include "libs/syncclient/transfer/fetch_ahead.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"

namespace nimbrel::syncclient {

using contracts::Change;
using contracts::ChangeOp;

namespace {

// At least this many deletes of synced files, and more than a quarter of them, are held.
constexpr std::uint64_t HOLD_AT_LEAST = 20;

struct Page {
  Manifest manifest;
  // Where the next page starts: every change up to it is in this page. A truncated page's
  // stored position, so that a pull cut later never moves past changes not applied.
  std::uint64_t next_since = 0;
};

// A rename whose destination is not taken here: the delete of its source.
Change delete_of_source(Change change) {
  change.path = std::move(*change.from_path);
  change.from_path.reset();
  change.op = ChangeOp::remove;
  change.hash.reset();
  change.size = 0;
  return change;
}

struct Fetched {
  std::vector<Page> pages;
  // The bound stopped the fetch: the last page is truncated and more follow.
  bool cut = false;
};

void log_refused(SyncClient& client, const Manifest& page) {
  for (const auto& change : page.refused)
    log::warn(client_log, "server change left out: its path is refused here",
              {{"vault", client.vault.to_string()}, {"path", change.path}, {"rev", change.rev}, {"error", change.reason}});
}

SyncTask<Fetched> fetch_pages(SyncClient& client, CycleReport& report, bool& resync) {
  auto stored = co_await client.sync_state.load_journal_id();
  if (!stored) co_return fail(std::move(stored.error()));
  auto applied = co_await client.sync_state.load_applied_rev();
  if (!applied) co_return fail(std::move(applied.error()));
  std::uint64_t since = *applied;
  Fetched out;
  std::uint64_t changes = 0;
  bool compared = false;
  for (;;) {
    auto page = co_await client.api->manifest(since);
    if (!page) co_return fail(std::move(page.error()));
    if (!compared) {
      compared = true;
      if (!*stored || **stored != page->journal_id) {
        resync = true;
        if (*stored) {
          log::info(client_log, "server journal changed; resyncing from 0",
                    {{"vault", client.vault.to_string()}, {"journal", page->journal_id}});
          report.resynced = true;
        }
        if (since != 0) {
          since = 0;
          continue;
        }
      }
    }
    log_refused(client, *page);
    changes += page->changes.size() + page->refused.size();
    Page kept{std::move(*page), 0};
    kept.next_since = kept.manifest.reached_rev();
    const bool more = kept.manifest.truncated;
    if (more) {
      // A server that answers a page that does not move on would loop here for ever.
      if (kept.next_since <= since) co_return fail(SyncError::server(200, std::nullopt, "the manifest does not advance"));
      since = kept.next_since;
    }
    out.pages.push_back(std::move(kept));
    if (!more) co_return out;
    // Pages are held until all are applied: a journal that never ends must not hold them all.
    if (out.pages.size() >= client.pull_bound.pages || changes >= client.pull_bound.changes) {
      out.cut = true;
      co_return out;
    }
  }
}

// The mass-delete guard: deletes from elsewhere that would remove many synced files wait
// for the user's answer and are taken out of the pages.
SyncTask<void> hold_mass_deletes(SyncClient& client, std::vector<Page>& pages) {
  std::map<std::string, const Change*> latest;
  for (const auto& page : pages)
    for (const auto& change : page.manifest.changes) {
      latest[change.path] = &change;
      if (change.op == ChangeOp::rename && change.from_path) latest[*change.from_path] = &change;
    }
  std::vector<std::pair<std::string, const Change*>> incoming;
  for (const auto& [path, change] : latest)
    if (change->op == ChangeOp::remove && change->path == path &&
        change->origin.kind() != contracts::ChangeOrigin::Kind::access && change->origin != client.own_origin &&
        !is_local_only(path))
      incoming.emplace_back(path, change);
  if (incoming.empty()) co_return Result<void, SyncError>();

  auto base = co_await client.sync_state.file_records();
  if (!base) co_return fail(std::move(base.error()));
  std::vector<HeldDelete> held;
  for (const auto& [path, change] : incoming)
    if (auto found = base->find(path); found != base->end())
      held.push_back(HeldDelete{path, HeldDirection::pull, found->second.rev, change->origin, change->at});
  const std::uint64_t deletes = held.size();
  const std::uint64_t files = base->size();
  auto earlier = co_await client.sync_state.held_rows(HeldDirection::pull);
  if (!earlier) co_return fail(std::move(earlier.error()));
  const bool hold = (deletes >= 1 && !earlier->empty()) || (deletes >= HOLD_AT_LEAST && 4 * deletes > files);
  if (!hold) co_return Result<void, SyncError>();

  std::set<std::string> paths;
  for (const auto& row : held) paths.insert(row.path);
  for (auto& page : pages) {
    std::vector<Change> kept;
    for (auto& change : page.manifest.changes) {
      if (!paths.contains(change.path)) {
        kept.push_back(std::move(change));
      } else if (change.op == ChangeOp::rename && change.from_path) {
        kept.push_back(delete_of_source(std::move(change)));
      }
    }
    page.manifest.changes = std::move(kept);
  }
  log::warn(client_log, "deletes from the server held; the copy asks first",
            {{"vault", client.vault.to_string()}, {"held", deletes}, {"synced", files}});
  co_return co_await client.sync_state.hold_deletes(std::move(held));
}

// The path a change may download: a put, or the destination of a rename whose source is not
// moved here, the last change of its path in the page, not of this copy's own making (an echo
// of its own needs nothing).
std::optional<std::string> download_candidate(const SyncClient& client, const Change& change,
                                              const LastRevisions& last) {
  if (change.op == ChangeOp::remove || !change.hash || change.origin == client.own_origin) return std::nullopt;
  if (is_local_only(change.path)) return std::nullopt;
  const auto latest = [&](const std::string& path) {
    const auto found = last.find(path);
    return found != last.end() && found->second == change.rev;
  };
  if (!latest(change.path)) return std::nullopt;
  // A rename of a file held here is most often a move on the disk, with nothing to fetch.
  if (change.op == ChangeOp::rename && change.from_path && latest(*change.from_path)) return std::nullopt;
  return change.path;
}

// Applies change `i` of the page. A path the store refuses (a folder in the way, say), or
// whose server entry or chunks are refused, is skipped with its reason and the version the
// change names: the cycle's retry takes it up again, and the rest of the page goes on.
SyncTask<void> apply_one(SyncClient& client, PageCommit& page, const std::vector<Change>& changes, std::size_t i,
                         const LastRevisions& last, std::set<std::string>& seen_paths, RecordBatch& batch,
                         CycleReport& report) {
  page.change = i;
  const Change& change = changes[i];
  auto applied = co_await apply_server_change(client, change, last, seen_paths, batch, report);
  if (applied || !refused_for_path(applied.error())) co_return applied;
  log::warn(client_log, "server change skipped",
            {{"vault", client.vault.to_string()}, {"path", change.path}, {"error", applied.error().message()}});
  std::optional<ExpectedVersion> expected;
  if (change.op != ChangeOp::remove && change.hash) expected = ExpectedVersion{change.rev, *change.hash};
  co_return co_await client.sync_state.mark_skipped(change.path, skip_note(change.path, applied.error(), expected));
}

// The changes whose waiting download the store refused to commit (the file changed here
// meanwhile, say) are applied again, without waiting: the refusal then takes the way it
// takes for any download, the file looked at again, kept as a conflict copy, or skipped.
SyncTask<void> apply_failed(SyncClient& client, PageCommit& page, const std::vector<Change>& changes,
                            const LastRevisions& last, std::set<std::string>& seen_paths, RecordBatch& batch,
                            CycleReport& report) {
  while (!page.failed.empty()) {
    auto [index, why] = std::move(page.failed.front());
    page.failed.erase(page.failed.begin());
    log::info(client_log, "download not committed; applied again",
              {{"vault", client.vault.to_string()}, {"path", changes[index].path}, {"error", why.message()}});
    // Its first apply counted it as applied.
    if (report.applied > 0) --report.applied;
    if (auto again = co_await apply_one(client, page, changes, index, last, seen_paths, batch, report); !again)
      co_return again;
  }
  co_return Result<void, SyncError>();
}

// Whether the store holds `change`'s content at its path already, as a pull cut short
// leaves much of its page. The entry read is kept for the apply's first look at the path,
// so a page reads each path once either way. A failed look says no: the apply meets it.
runtime::asio::awaitable<bool> here_already(SyncClient& client, PageCommit& page, const Change& change) {
  auto listed = page.listed.find(change.path);
  if (listed == page.listed.end()) {
    auto entry = co_await store_entry(client, change.path);
    if (!entry) co_return false;
    listed = page.listed.emplace(change.path, std::move(*entry)).first;
  }
  co_return listed->second && change.hash && listed->second->hash == *change.hash;
}

// Starts fetching the files of the changes from `from` on while fewer than AHEAD_FILES
// fetches hold a place; `next` is the first change not yet looked at.
runtime::asio::awaitable<void> want_more(SyncClient& client, PageCommit& page, const std::vector<Change>& changes,
                                         const LastRevisions& last, std::size_t from, std::size_t& next) {
  const auto executor = co_await runtime::asio::this_coro::executor;
  next = std::max(next, from);
  while (next < changes.size() && page.ahead->waiting() < AHEAD_FILES) {
    const Change& change = changes[next++];
    auto path = download_candidate(client, change, last);
    if (!path) continue;
    const bool here = co_await here_already(client, page, change);
    if (!here) page.ahead->want(executor, *path);
  }
}

// Applies one page's changes and writes its records; the batch is written before an error
// is returned. The files the next changes may download are fetched ahead while each change
// is applied, in order, and their downloads wait to be committed together (page_commit.h).
SyncTask<void> apply_page_ahead(SyncClient& client, PageCommit& page, std::vector<Change> changes,
                                std::set<std::string>& seen_paths, CycleReport& report) {
  FetchAhead& ahead = *page.ahead;
  const LastRevisions last = last_revisions(changes);
  std::size_t next_wanted = 0;
  RecordBatch batch;
  Result<void, SyncError> applied = co_await list_page_paths(client, page, changes);
  for (std::size_t i = 0; i < changes.size() && applied; ++i) {
    co_await want_more(client, page, changes, last, i, next_wanted);
    applied = co_await apply_one(client, page, changes, i, last, seen_paths, batch, report);
    ahead.pass(changes[i].path);
    if (applied) applied = co_await apply_failed(client, page, changes, last, seen_paths, batch, report);
    if (applied) applied = co_await flush_record_batch(client, batch);
  }
  // What waits is committed on failure too: the records written below may name it.
  auto committed = co_await commit_waiting(client, report);
  if (applied && !committed) applied = fail(std::move(committed.error()));
  if (applied) applied = co_await apply_failed(client, page, changes, last, seen_paths, batch, report);
  if (applied) applied = co_await commit_waiting(client, report);
  auto written = co_await client.sync_state.record_files(std::move(batch));
  if (!applied) co_return applied;
  co_return written;
}

SyncTask<void> apply_page(SyncClient& client, std::vector<Change> changes, std::set<std::string>& seen_paths,
                          CycleReport& report) {
  auto root = client.store->root(client.vault);
  auto ahead = root ? std::make_shared<FetchAhead>(client.api, client.stage_pool(), *root)
                    : std::make_shared<FetchAhead>(client.api);
  client.ahead_api = ahead;
  auto page = std::make_shared<PageCommit>(ahead);
  client.page_commit = page;
  auto applied = co_await apply_page_ahead(client, *page, std::move(changes), seen_paths, report);
  client.page_commit.reset();
  client.ahead_api.reset();
  // Every request it started ends before the page does: none outlives the cycle.
  co_await ahead->settle();
  co_return applied;
}

}  // namespace

SyncTask<std::vector<Change>> filter_ignored_changes(SyncClient& client, std::vector<Change> changes,
                                                     std::set<std::string>& seen_paths,
                                                     std::vector<std::string>& skipped) {
  std::vector<Change> out;
  out.reserve(changes.size());
  auto ignored = [&](const std::string& path) -> Result<bool, SyncError> {
    // Local-only paths are passed over when applied; they never wait in the skipped table.
    if (is_local_only(path)) return false;
    auto answer = client.store->is_ignored(client.vault, path);
    if (!answer) return fail(SyncError::local_store(std::move(answer.error())));
    return *answer;
  };
  for (auto& change : changes) {
    if (change.op == ChangeOp::remove) {
      out.push_back(std::move(change));
      continue;
    }
    auto target = ignored(change.path);
    if (!target) co_return fail(std::move(target.error()));
    if (*target) {
      skipped.push_back(change.path);
      seen_paths.insert(change.path);
      if (change.op == ChangeOp::rename && change.from_path) out.push_back(delete_of_source(std::move(change)));
      continue;
    }
    if (change.op == ChangeOp::rename && change.from_path) {
      auto source = ignored(*change.from_path);
      if (!source) co_return fail(std::move(source.error()));
      if (*source) {
        change.op = ChangeOp::put;
        change.from_path.reset();
      }
    }
    out.push_back(std::move(change));
  }
  co_return out;
}

SyncTask<void> pull_changes(SyncClient& client, CycleReport& report, std::set<std::string>& dropped_paths) {
  bool resync = false;
  auto fetched = co_await fetch_pages(client, report, resync);
  if (!fetched) co_return fail(std::move(fetched.error()));
  auto* pages = &fetched->pages;
  {
    // Read before the guard rewrites the pages: each revision as the server gave it.
    auto owners = std::make_shared<RevisionOwners>();
    for (const auto& page : *pages)
      for (const auto& change : page.manifest.changes) owners->insert_or_assign(change.rev, change.path);
    client.read_revisions = std::move(owners);
  }
  // Only a pull that brings changes asks what this copy moved: an unchanged cycle pays
  // nothing. A copy that may only view sends no move: the server's changes come in as ever.
  struct ForgetMoves {
    SyncClient& client;
    ~ForgetMoves() { client.moved_here.reset(); }
  } forget_moves{client};
  if (!client.view_only.load() &&
      std::ranges::any_of(*pages, [](const auto& page) { return !page.manifest.changes.empty(); })) {
    auto moves = co_await unpushed_moves(client);
    if (!moves) co_return fail(std::move(moves.error()));
    if (!moves->empty()) client.moved_here = std::make_shared<const std::map<std::string, std::string>>(std::move(*moves));
  }

  std::optional<std::map<std::string, SyncedFile>> old_base;
  if (resync) {
    auto base = co_await client.sync_state.file_records();
    if (!base) co_return fail(std::move(base.error()));
    old_base = std::move(*base);
  }
  if (auto guarded = co_await hold_mass_deletes(client, *pages); !guarded) co_return fail(std::move(guarded.error()));

  std::set<std::string> seen_paths;
  auto held = co_await client.sync_state.held_rows(HeldDirection::pull);
  if (!held) co_return fail(std::move(held.error()));
  for (const auto& row : *held) seen_paths.insert(row.path);

  for (auto& page : *pages) {
    std::vector<std::string> skipped;
    auto changes = co_await filter_ignored_changes(client, std::move(page.manifest.changes), seen_paths, skipped);
    if (!changes) co_return fail(std::move(changes.error()));
    if (!skipped.empty()) {
      if (auto marked = co_await client.sync_state.mark_skipped(std::move(skipped)); !marked)
        co_return fail(std::move(marked.error()));
    }
    if (auto applied = co_await apply_page(client, std::move(*changes), seen_paths, report); !applied)
      co_return fail(std::move(applied.error()));
    if (page.manifest.truncated && !resync) {
      if (auto stored = co_await client.sync_state.set_journal_position(page.manifest.journal_id, page.next_since);
          !stored)
        co_return fail(std::move(stored.error()));
    }
  }

  const Manifest& last = pages->back().manifest;
  if (fetched->cut) {
    // What was fetched is applied; the position lets the next cycle go on from there. A
    // resync cut short stores it too, or it would start again from 0 every cycle: files its
    // journal did not name yet keep their synced base.
    if (resync) {
      log::warn(client_log, "resync cut short at the pull's bound; files not named yet keep their synced base",
                {{"vault", client.vault.to_string()}});
      if (auto stored = co_await client.sync_state.set_journal_position(last.journal_id, pages->back().next_since);
          !stored)
        co_return fail(std::move(stored.error()));
    }
    co_return fail(SyncError::server(200, std::nullopt,
                                     "the journal goes on past " + std::to_string(client.pull_bound.changes) +
                                         " changes or " + std::to_string(client.pull_bound.pages) +
                                         " pages in one pull; the next cycle goes on"));
  }
  if (old_base) {
    RecordBatch forgotten;
    for (const auto& [path, record] : *old_base)
      if (!seen_paths.contains(path)) {
        dropped_paths.insert(path);
        forgotten.push_back(base_record::Removed{path});
      }
    if (auto written = co_await client.sync_state.record_files(std::move(forgotten)); !written)
      co_return fail(std::move(written.error()));
  }
  co_return co_await client.sync_state.set_journal_position(last.journal_id, last.latest_rev);
}

}  // namespace nimbrel::syncclient
