/*
 * Carries one sync cycle of a copy from start to end and turns its result into the status the
 * front end sees. run_sync_cycle takes the cycle lock, sets a request deadline and runs
 * main_stage, whose first error ends that stage but not the bookkeeping after it. The outcome goes
 * into the status under its lock and into two meta values of the sync state. load_recorded_status
 * reads those values back for a copy just opened, so the last error and last success outlive the
 * process.
 */
#include "libs/syncclient/client/sync_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "libs/syncclient/client/conflict_copy.h"
#include "libs/syncclient/client/held_deletes.h"
#include "libs/syncclient/client/local_entry.h"
#include "libs/syncclient/client/pull.h"
#include "libs/syncclient/client/push.h"
#include "libs/syncclient/client/view_only_drift.h"
#include "libs/syncclient/transfer/fetch_ahead.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"

namespace nimbrel::syncclient {

// Rounds down to whole seconds, also before 1970: half a second before the epoch becomes -1, not
// 0. tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 give 2024 and month
// 1. When the system cannot give local time, the fields hold UTC instead.
LocalDateTime local_date_time(codec::UtcTime at) {
  const std::time_t seconds =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count());
  std::tm parts{};
  if (localtime_r(&seconds, &parts) == nullptr) gmtime_r(&seconds, &parts);
  return LocalDateTime{parts.tm_year + 1900,
                       static_cast<unsigned>(parts.tm_mon + 1),
                       static_cast<unsigned>(parts.tm_mday),
                       static_cast<unsigned>(parts.tm_hour),
                       static_cast<unsigned>(parts.tm_min),
                       static_cast<unsigned>(parts.tm_sec)};
}

// view_only starts from the identity's read_only and may change later, for instance when the
// server refuses a push; the status handed in is shown as it is until something updates it.
SyncClient::SyncClient(SyncClientParts parts)
    : vault(parts.identity.vault),
      device_id(parts.identity.device_id),
      own_origin(contracts::ChangeOrigin::device(parts.identity.device_id)),
      root(parts.identity.root),
      state_path(parts.identity.sync_db),
      device_name(parts.identity.device_name),
      skip_marker_check(parts.identity.skip_marker_check),
      api(std::move(parts.api)),
      sync_state(std::move(parts.state)),
      store(std::move(parts.store)),
      pool(std::move(parts.pool)),
      view_only(parts.identity.read_only),
      clock_(std::move(parts.identity.clock)),
      status_(std::move(parts.status)) {}

// Defined here and not in the header, where BlockingPool is only declared: destroying the
// unique_ptr to it needs the complete type.
SyncClient::~SyncClient() = default;

// Callers that arrive together at the first use wait for one pool to be made. The reference is
// good only as long as the client lives.
runtime::BlockingPool& SyncClient::stage_pool() {
  // One thread for each file fetched ahead: their syncs wait on the disk side by side.
  std::call_once(stage_pool_made_, [this] { stage_pool_ = std::make_unique<runtime::BlockingPool>(AHEAD_FILES); });
  return *stage_pool_;
}

SyncStatus SyncClient::status() const {
  auto lock = status_.lock();
  if (!lock) return SyncStatus{};
  return **lock;
}

void SyncClient::update_status(const std::function<void(SyncStatus&)>& change) {
  auto lock = status_.lock();
  if (lock) change(**lock);
}

// Looks at the first two parts of the path only, and compares them case by case as written.
// ".nimbrel/index.db-wal" matches by its prefix and ".nimbrel/tmp/a/b" by its second part "tmp";
// ".nimbrel/vault.yaml" and "notes/index.db" do sync. A path without a slash, ".nimbrel" itself
// included, is not local only.
bool is_local_only(std::string_view path) {
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || path.substr(0, slash) != ".nimbrel") return false;
  std::string_view second = path.substr(slash + 1);
  second = second.substr(0, second.find('/'));
  if (second.starts_with("index.db") || second.starts_with("local.db")) return true;
  return second == "tmp" || second == "versions" || second == "ignore.local";
}

namespace {

// A regular file itself, not followed through a link.
bool is_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Follows links, unlike is_plain_file, so a copy's root may be a link to a folder. An error while
// looking counts as no folder.
bool is_folder(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

// Steps 5 to 13 of the cycle: the first failure ends them.
SyncTask<CycleReport> main_stage(SyncClient& client) {
  // Comes before the rescan, so that a vanished folder ends the cycle before its absent files can
  // be taken up as local changes.
  if (!client.skip_marker_check) {
    auto why = co_await check_copy_marker(client);
    if (!why) co_return fail(std::move(why.error()));
    // The check has three results: an error of its own, no text when the folder is in place, or a
    // text saying why it is not. The text becomes a folder_missing error, from which
    // run_sync_cycle sets the status flag.
    if (*why) {
      log::warn(client_log, "copy paused: folder missing",
                {{"vault", client.vault.to_string()}, {"dir", client.root.string()}, {"why", **why}});
      co_return fail(SyncError::folder_missing(std::move(**why)));
    }
  }

  auto rescanned = co_await client.store->rescan(client.vault);
  if (!rescanned) co_return fail(SyncError::local_store(std::move(rescanned.error())));
  if (!rescanned->empty()) log::debug(client_log, "rescan found changes", {{"changes", rescanned->size()}});

  CycleReport report;
  // Paths the push is to look at: the pull is handed the set to add to, and the pending merges
  // join it below. A set, so a path named by both goes in once.
  std::set<std::string> candidates;
  if (auto pulled = co_await pull_changes(client, report, candidates); !pulled) co_return fail(std::move(pulled.error()));

  auto skipped = co_await client.sync_state.skipped_paths();
  if (!skipped) co_return fail(std::move(skipped.error()));
  // Read once before the loop; a note written by mark_skipped below does not change this snapshot.
  auto notes = co_await client.sync_state.skip_notes();
  if (!notes) co_return fail(std::move(notes.error()));
  for (auto& path : *skipped) {
    // Never applied here, whatever the rules say later.
    if (is_local_only(path)) {
      if (auto cleared = co_await client.sync_state.clear_skipped(path); !cleared)
        co_return fail(std::move(cleared.error()));
      continue;
    }
    auto ignored = client.store->is_ignored(client.vault, path);
    if (!ignored) co_return fail(SyncError::local_store(std::move(ignored.error())));
    // The path stays in the skipped table, so it is tried again once the ignore rules no longer
    // cover it.
    if (*ignored) continue;
    // The version its change named: no older entry is taken in its place.
    std::optional<ExpectedVersion> expected;
    // Both a revision above 0 and a hash are needed. A note with revision 12 and a hash passes on
    // both; one with revision 0, or without a hash, passes on revision 0 and no hash, which sets
    // no expectation.
    if (auto note = notes->find(path); note != notes->end() && note->second.rev > 0 && note->second.hash)
      expected = ExpectedVersion{note->second.rev, *note->second.hash};
    std::optional<contracts::ContentHash> expected_hash;
    if (expected) expected_hash = expected->hash;
    const std::uint64_t expected_rev = expected ? expected->rev : 0;
    // A batch for each path: when the path is refused, its half-made records are dropped and
    // cannot mix with those of the next one.
    RecordBatch batch;
    auto done = co_await reconcile_both_edited(client, path, batch, report, std::move(expected_hash), expected_rev,
                                               std::nullopt);
    if (!done) {
      // One path must not stall the copy: what the store refuses for this path alone stays
      // skipped for a later cycle, with the reason of this try.
      if (!refused_for_path(done.error())) co_return fail(std::move(done.error()));
      log::warn(client_log, "server change skipped",
                {{"vault", client.vault.to_string()}, {"path", path}, {"error", done.error().message()}});
      if (auto marked = co_await client.sync_state.mark_skipped(path, skip_note(path, done.error(), expected)); !marked)
        co_return fail(std::move(marked.error()));
      continue;
    }
    // Recorded before the skipped mark goes: if the cycle breaks off between the two, the path is
    // still marked and is tried again. The other way round it could be forgotten with no record of
    // it.
    if (auto recorded = co_await client.sync_state.record_files(std::move(batch)); !recorded)
      co_return fail(std::move(recorded.error()));
    if (auto cleared = co_await client.sync_state.clear_skipped(path); !cleared) co_return fail(std::move(cleared.error()));
  }

  {
    // A poisoned lock still hands out its table, so waiting merges are not lost. The block ends
    // before the next co_await, so the lock is not held while the cycle is suspended.
    auto merges = client.pending_merges.lock();
    const auto& map = merges ? **merges : *merges.error().guard();
    for (const auto& [path, label] : map) candidates.insert(path);
  }

  // Read only now, after the pull. A push refused in an earlier cycle sets the flag through
  // log_push_refusal, and from then on cycles restore instead of pushing.
  if (client.view_only.load()) {
    std::set<std::string> restore;
    // Takes the whole set and leaves it empty, so each path is tried once for each drift count
    // that found it missing. With a poisoned lock nothing is restored.
    if (auto taken = client.restore_paths.lock()) restore = std::exchange(**taken, {});
    RecordBatch batch;
    for (const auto& path : restore) {
      auto here = co_await store_entry(client, path);
      if (!here) co_return fail(std::move(here.error()));
      // The file is back here already; a download would replace what now stands at that path.
      if (*here) continue;
      auto base = co_await client.sync_state.file_record(path);
      if (!base) co_return fail(std::move(base.error()));
      // Without a base record the path is no longer a synced file, so there is nothing to bring
      // back.
      if (!*base) continue;
      auto got = co_await download_file(client, path, batch, report);
      if (!got) co_return fail(std::move(got.error()));
      if (*got) ++report.applied;
    }
    if (auto recorded = co_await client.sync_state.record_files(std::move(batch)); !recorded)
      co_return fail(std::move(recorded.error()));
  } else {
    if (auto pushed = co_await push_changes(client, report, std::move(candidates)); !pushed)
      co_return fail(std::move(pushed.error()));
  }
  co_return report;
}

constexpr std::size_t SKIPPED_SHOWN = 200;

// The names the store's latest rescan left out and the server paths waiting in the skipped
// table; none when there are none (or the table cannot be read).
SyncTask<std::optional<SkippedSummary>> skipped_summary(SyncClient& client) {
  std::vector<SkippedPath> all;
  for (auto& item : client.store->skipped_names(client.vault))
    all.push_back(SkippedPath{std::move(item.path), "not synced: " + std::move(item.reason)});
  auto waiting = co_await client.sync_state.skipped_paths();
  if (!waiting) co_return fail(std::move(waiting.error()));
  auto notes = co_await client.sync_state.skip_notes();
  if (!notes) co_return fail(std::move(notes.error()));
  for (auto& path : *waiting) {
    // The next cycle that reaches the retry clears these without applying them, so they are not
    // shown as waiting.
    if (is_local_only(path)) continue;
    // The note is looked up and its reason copied before the path is moved into the list; after
    // the move the path could no longer serve as key.
    const auto note = notes->find(path);
    std::string reason = note != notes->end() ? note->second.reason : std::string(CANNOT_BE_PLACED);
    all.push_back(SkippedPath{std::move(path), std::move(reason)});
  }
  if (all.empty()) co_return std::optional<SkippedSummary>();
  // Sorted before the cut, so the paths shown are the first in path order and not a chance
  // selection.
  std::sort(all.begin(), all.end(), [](const SkippedPath& a, const SkippedPath& b) { return a.path < b.path; });
  // The count is taken before the list is cut: with 350 skipped paths, count is 350 and paths
  // holds 200.
  SkippedSummary summary{all.size(), {}};
  all.resize(std::min(all.size(), SKIPPED_SHOWN));
  summary.paths = std::move(all);
  co_return std::optional<SkippedSummary>(std::move(summary));
}

}  // namespace

// Tells an emptied or unmounted folder from a copy that is merely new. If a drive is not mounted
// and its mount point is an empty folder, the root passes as a folder, but the base lists the
// marker and the file is absent, so the reason is returned.
SyncTask<std::optional<std::string>> copy_folder_gone(SyncState& state, const std::filesystem::path& root) {
  auto files = co_await state.has_files();
  if (!files) co_return fail(std::move(files.error()));
  // Nothing was ever synced into this copy, so even a missing folder loses nothing and is no
  // reason to stop.
  if (!*files) co_return std::optional<std::string>();
  if (!is_folder(root)) co_return std::optional<std::string>(root.string() + " is missing");
  auto marker = co_await state.file_record(".nimbrel/vault.yaml");
  if (!marker) co_return fail(std::move(marker.error()));
  // The marker is demanded only if the base lists it. It must be a regular file; a link or folder
  // of that name does not count.
  if (!*marker || is_plain_file(root / ".nimbrel" / "vault.yaml")) co_return std::optional<std::string>();
  co_return std::optional<std::string>(root.string() + " has no .nimbrel/vault.yaml (moved, or a drive not mounted?)");
}

SyncTask<std::optional<std::string>> check_copy_marker(SyncClient& client) {
  co_return co_await copy_folder_gone(client.sync_state, client.root);
}

namespace {

// The last cycle's outcome, kept among the sync state's meta values (older databases simply
// lack them): its error text, empty after a success, and the time of the last success.
constexpr char last_cycle_error_key[] = "last_cycle_error";
constexpr char last_ok_key[] = "last_ok";

// The two values are written separately, the error first. Without ok_at the stored time of the
// last success stays, so a failed cycle does not erase it.
SyncTask<void> record_cycle_outcome(SyncClient& client, const Result<CycleReport, SyncError>& outcome,
                                    std::optional<codec::UtcTime> ok_at) {
  std::string text;  // no conditional expression inside co_await: g++ 12 destroys its temporaries twice
  // After a success the text stays empty and overwrites the error of an earlier cycle.
  if (!outcome) text = outcome.error().message();
  auto error = co_await client.sync_state.set_meta(last_cycle_error_key, std::move(text));
  if (!error) co_return fail(std::move(error.error()));
  if (ok_at) {
    std::string at_text = codec::format_rfc3339(*ok_at, codec::FractionDigits::shortest, codec::UtcSuffix::z);
    auto at = co_await client.sync_state.set_meta(last_ok_key, std::move(at_text));
    if (!at) co_return fail(std::move(at.error()));
  }
  co_return Result<void, SyncError>();
}

}  // namespace

SyncTask<void> load_recorded_status(SyncClient& client, bool count_pending) {
  auto error = co_await client.sync_state.get_meta(last_cycle_error_key);
  if (!error) co_return fail(std::move(error.error()));
  auto ok_at = co_await client.sync_state.get_meta(last_ok_key);
  if (!ok_at) co_return fail(std::move(ok_at.error()));
  std::uint64_t pending = 0;
  if (count_pending && !client.status().read_only) {
    auto unpushed = co_await count_unpushed(client);
    if (!unpushed) co_return fail(std::move(unpushed.error()));
    pending = *unpushed;
  }
  // A view-only copy's own edits never reach the server, so no cycle clears them: a copy
  // opened afresh counts them as its cycle would, or reads "synced" over them.
  if (count_pending && client.status().read_only) co_await count_view_only_drift(client);
  std::optional<codec::UtcTime> last_ok;
  // A stored time that cannot be parsed counts as no recorded success, not as an error.
  if (*ok_at) {
    if (auto t = codec::parse_rfc3339(**ok_at, codec::Rfc3339Zones::offsets_or_utc_name)) last_ok = *t;
  }
  auto skipped = co_await skipped_summary(client);
  if (!skipped) co_return fail(std::move(skipped.error()));
  client.update_status([&](SyncStatus& s) {
    s.pending = pending;
    if (last_ok) s.last_ok = last_ok;
    // A missing value and an empty one both mean that no failure is recorded. With no error but 3
    // files pending, a synced state still turns offline below; a state other than synced is left
    // alone.
    const bool failed = *error && !(*error)->empty();
    if (failed) s.last_error = **error;
    if (*skipped) s.skipped = std::move(*skipped);
    // Synced is said only after a success: a copy whose cycles never succeeded (their error
    // perhaps unrecorded, the database too full to take it) is not.
    if ((failed || pending > 0 || !s.last_ok) && s.state == CopyState::synced) s.state = CopyState::offline;
  });
  co_return Result<void, SyncError>();
}

SyncTask<CycleReport> run_sync_cycle(SyncClient& client) {
  if (client.wiped.load()) co_return fail(SyncError::wiped());
  // Held until the function returns, so the status, the stored outcome and the held deletes also
  // belong to this cycle alone.
  auto guard = co_await client.cycle_lock.lock();
  if (!guard) co_return fail(SyncError::local_state("cycle lock: cancelled"));

  client.update_status([](SyncStatus& s) { s.state = CopyState::syncing; });
  const auto started = std::chrono::steady_clock::now();
  client.api->set_deadline(started + client.cycle_limit);
  // Lifts the deadline however the function ends, since the API object is shared and outlives the
  // cycle. Declared after the guard, it is destroyed first: the deadline is gone before the lock
  // is released, so it cannot wipe out the one the next cycle sets.
  struct LiftDeadline {
    VaultApi& api;
    ~LiftDeadline() { api.set_deadline(std::nullopt); }
  } lift{*client.api};

  // Kept and not returned at once: a failed cycle needs the status update and bookkeeping below as
  // much as a successful one.
  auto outcome = co_await main_stage(client);
  std::optional<codec::UtcTime> ok_at;

  // Both numbers are best effort: if either cannot be read, the status shows 0 and the cycle's
  // outcome is unaffected.
  std::uint64_t conflicts = 0;
  if (auto counted = co_await prune_conflicts(client)) conflicts = *counted;
  std::uint64_t applied_rev = 0;
  if (auto rev = co_await client.sync_state.load_applied_rev()) applied_rev = *rev;
  // Read after the main stage, because a push refused in this very cycle may just have set it.
  const bool view_only = client.view_only.load();
  auto skipped = co_await skipped_summary(client);

  if (outcome) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    log::info(client_log, "sync cycle",
              {{"vault", client.vault.to_string()},
               {"applied", outcome->applied},
               {"downloads", outcome->downloads},
               {"pushed", outcome->pushed},
               {"conflicts", outcome->conflicts},
               {"failed", outcome->failed},
               {"resynced", outcome->resynced},
               {"ms", static_cast<std::uint64_t>(ms.count())}});
    // Taken once, so the status and the stored last_ok name the same moment.
    const auto now = client.now();
    ok_at = now;
    client.update_status([&](SyncStatus& s) {
      s.state = conflicts > 0 ? CopyState::conflict : CopyState::synced;
      s.conflicts = conflicts;
      s.pending = outcome->failed;
      s.applied_rev = applied_rev;
      s.last_ok = now;
      s.last_error.reset();
      s.read_only = view_only;
      s.folder_missing = false;
      // A readable summary replaces the old one even when it is none, which clears the list; an
      // unreadable one leaves the list as it was.
      if (skipped) s.skipped = std::move(*skipped);
    });
  } else {
    const SyncError& error = outcome.error();
    log::warn(client_log, "sync cycle failed", {{"vault", client.vault.to_string()}, {"error", error.message()}});
    client.update_status([&](SyncStatus& s) {
      // Any failure reads as offline, not only a lost connection. pending and last_ok are not
      // touched and keep their earlier values.
      s.state = CopyState::offline;
      s.conflicts = conflicts;
      s.applied_rev = applied_rev;
      s.last_error = error.message();
      s.read_only = view_only;
      // Both flags are set anew from this error's kind, so a later failure of another kind clears
      // them.
      s.wipe = error.kind == SyncError::Kind::wiped;
      s.folder_missing = error.kind == SyncError::Kind::folder_missing;
      if (skipped) s.skipped = std::move(*skipped);
    });
  }

  // A failure to store the outcome is only logged; the caller still gets the result of the cycle
  // itself.
  if (auto kept = co_await record_cycle_outcome(client, outcome, ok_at); !kept) {
    log::warn(client_log, "sync outcome not kept", {{"vault", client.vault.to_string()}, {"error", kept.error().message()}});
  }
  // Skipped after a failed cycle, so the drift numbers then stay those of the last count.
  if (outcome && view_only) co_await count_view_only_drift(client);
  (void)co_await settle_held(client);
  // Runs after settle_held, whatever the outcome was, so the held deletes are summed up as
  // settling left them.
  co_await held_summary(client);
  co_return outcome;
}

}  // namespace nimbrel::syncclient
