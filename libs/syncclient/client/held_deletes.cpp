/*
 * Carries out the user's answer to deletes held in either direction. Each answer runs under the
 * cycle lock: it reads the rows of its direction and works through them while an AnswerWork
 * gathers records, finished paths and counts; finish_answer then writes the records before it
 * releases the rows. settle_held follows, to drop rows that no longer apply, and held_summary
 * comes last so that the status shows what is left. A refusal for view access ends the loop as a
 * success, which is what lets the rows finished before it be released.
 */
#include "libs/syncclient/client/held_deletes.h"

#include <utility>
#include <vector>

#include "libs/syncclient/client/conflict_copy.h"
#include "libs/syncclient/client/keep_local.h"
#include "libs/syncclient/client/local_entry.h"
#include "libs/syncclient/client/upload_commit.h"
#include "platform/log/log.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::syncclient {

namespace {

// What one answer gathers: the synced-base records it queued, the rows it is done with, the
// counters the per-file steps add to, and the files it acted on.
struct AnswerWork {
  RecordBatch batch;
  std::vector<std::string> release;
  CycleReport counters;
  std::uint64_t files = 0;
};

// The end of an answer: the queued records are written whatever happened, so that work done
// on the server or in the store is not forgotten; the rows are released only when the answer
// got through. The answer's own failure comes before a failure to write.
SyncTask<void> finish_answer(SyncClient& client, AnswerWork& work, Result<void, SyncError> done) {
  auto recorded = co_await client.sync_state.record_files(std::exchange(work.batch, {}));
  // Both checks come before the release: a row whose base record could not be stored stays held,
  // so the answer can be given again.
  if (!done) co_return done;
  if (!recorded) co_return recorded;
  co_return co_await client.sync_state.release_held(std::move(work.release));
}

// Finishes each row before the next. A row enters the release list only at its end, or at once
// when its file is back, so the break on a refusal leaves out the refused row and those after it.
SyncTask<void> answer_push_rows(SyncClient& client, const std::vector<HeldDelete>& rows, bool delete_everywhere,
                                AnswerWork& work) {
  for (const HeldDelete& row : rows) {
    auto here = co_await store_entry(client, row.path);
    if (!here) co_return fail(std::move(here.error()));
    // The file is back here, so there is no delete to send and nothing to fetch; the row is
    // released without counting as a file acted on.
    if (*here) {
      work.release.push_back(row.path);
      continue;
    }
    if (delete_everywhere) {
      // The held revision goes along with the delete, so that a file changed on the server since
      // can come back as a Conflict with its current entry instead of being deleted.
      auto answer = co_await client.api->delete_file(row.path, row.rev);
      if (!answer) co_return fail(std::move(answer.error()));
      if (std::holds_alternative<Forbidden>(*answer)) {
        // Refused: this row and the later ones stay held.
        log_push_refusal(client, row.path, work.counters);
        break;
      }
      const auto* conflict = std::get_if<Conflict>(&*answer);
      if (conflict != nullptr && conflict->current) {
        // The file changed on the server since: its version comes here rather than going.
        auto got = co_await download_file(client, row.path, work.batch, work.counters);
        if (!got) co_return fail(std::move(got.error()));
        if (!*got) work.batch.push_back(base_record::Removed{row.path});
      } else {
        // Reached on a plain success and on a Conflict without a current entry: both are taken as
        // gone from the server, so the base row goes and the file counts.
        work.batch.push_back(base_record::Removed{row.path});
        ++work.files;
      }
    } else {
      auto got = co_await download_file(client, row.path, work.batch, work.counters);
      if (!got) co_return fail(std::move(got.error()));
      if (*got) {
        ++work.files;
      } else {
        work.batch.push_back(base_record::Removed{row.path});
      }
    }
    work.release.push_back(row.path);
    // A download queues two records, so 32 of them reach the threshold of 64 and are written in
    // mid-answer; they stay written even if a later row fails.
    if (auto flushed = co_await flush_record_batch(client, work.batch); !flushed) co_return flushed;
  }
  co_return Result<void, SyncError>();
}

// The paths come by value because keep_here hands the whole list on to release. delete_here and
// put_back go file by file, while keep_here takes all paths together and releases either all of
// them or none.
SyncTask<void> answer_pull_rows(SyncClient& client, std::vector<std::string> paths, IncomingChoice choice,
                                AnswerWork& work) {
  switch (choice) {
    case IncomingChoice::delete_here:
      for (const auto& path : paths) {
        if (auto applied = co_await apply_server_delete(client, path, work.batch, work.counters); !applied) {
          co_return applied;
        }
        ++work.files;
        work.release.push_back(path);
        if (auto flushed = co_await flush_record_batch(client, work.batch); !flushed) co_return flushed;
      }
      break;
    case IncomingChoice::keep_here: {
      // The job owns a copy of the paths: it runs on the blocking pool, and the list is needed
      // again afterwards.
      auto job = [root = client.root, paths] { return keep_on_this_device(root, paths); };
      auto kept = co_await client.pool->run(std::move(job));
      if (!kept) co_return fail(SyncError::local_state("keep task: " + kept.error().message()));
      if (!*kept) co_return fail(std::move(kept->error()));
      // The ignore lines are written first: if the base rows went without them, the kept files
      // would look like local files that were never synced.
      if (auto listed = co_await client.sync_state.keep_paths(paths); !listed) co_return listed;
      for (const auto& path : paths) work.batch.push_back(base_record::Removed{path});
      work.files = paths.size();
      work.release = std::move(paths);
      break;
    }
    case IncomingChoice::put_back:
      for (const auto& path : paths) {
        auto here = co_await store_entry(client, path);
        if (!here) co_return fail(std::move(here.error()));
        if (!*here) {
          // No file is here to upload, so only the base row goes, and the held row is released
          // uncounted.
          work.batch.push_back(base_record::Removed{path});
        } else {
          // The difference shows whether this push uploaded: with pushed at 4 before and 5 after,
          // files grows by 1; a push that succeeds without counting adds 0.
          const std::uint64_t before = work.counters.pushed;
          if (auto pushed = co_await push_file(client, path, work.batch, work.counters); !pushed) {
            co_return fail(std::move(pushed.error()));
          }
          // Refused for view access: this row and the later ones stay held for another answer.
          if (client.view_only.load()) break;
          work.files += work.counters.pushed - before;
        }
        work.release.push_back(path);
        if (auto flushed = co_await flush_record_batch(client, work.batch); !flushed) co_return flushed;
      }
      break;
  }
  co_return Result<void, SyncError>();
}

SyncError lock_cancelled() { return SyncError::local_state("cycle lock: cancelled"); }

}  // namespace

std::string_view incoming_choice_name(IncomingChoice choice) {
  switch (choice) {
    case IncomingChoice::delete_here:
      return "DeleteHere";
    case IncomingChoice::keep_here:
      return "KeepHere";
    case IncomingChoice::put_back:
      return "PutBack";
  }
  return "";
}

// Rows of both directions are judged first and released in one call, so a failed lookup among them
// leaves every held row in place. Kept paths are looked at after that.
SyncTask<void> settle_held(SyncClient& client) {
  std::vector<std::string> release;
  auto pushes = co_await client.sync_state.held_rows(HeldDirection::push);
  if (!pushes) co_return fail(std::move(pushes.error()));
  for (const HeldDelete& row : *pushes) {
    auto here = co_await store_entry(client, row.path);
    if (!here) co_return fail(std::move(here.error()));
    if (*here) {
      release.push_back(row.path);
      continue;
    }
    auto base = co_await client.sync_state.file_record(row.path);
    if (!base) co_return fail(std::move(base.error()));
    // Without a base row the path is no longer known as synced, so there is no delete left to send
    // for it.
    if (!*base) release.push_back(row.path);
  }
  auto pulls = co_await client.sync_state.held_rows(HeldDirection::pull);
  if (!pulls) co_return fail(std::move(pulls.error()));
  for (const HeldDelete& row : *pulls) {
    auto base = co_await client.sync_state.file_record(row.path);
    if (!base) co_return fail(std::move(base.error()));
    // A pull row stands for the delete of one revision: held at 7 with the base now at 8, it no
    // longer fits the file and is released.
    if (!*base || (*base)->rev != row.rev) release.push_back(row.path);
  }
  if (auto released = co_await client.sync_state.release_held(std::move(release)); !released) co_return released;

  auto kept = co_await client.sync_state.kept_paths();
  if (!kept) co_return fail(std::move(kept.error()));
  std::vector<std::string> stale;
  for (auto& path : *kept) {
    auto here = co_await store_entry(client, path);
    if (!here) co_return fail(std::move(here.error()));
    if (!*here) stale.push_back(std::move(path));
  }
  co_return co_await client.sync_state.release_kept(std::move(stale));
}

runtime::asio::awaitable<void> held_summary(SyncClient& client) {
  // The argument picks the overload that reads the summary from the sync state; this one only
  // moves the result into the status.
  auto summary = co_await syncclient::held_summary(client.sync_state);
  if (!summary) co_return;
  client.update_status([&](SyncStatus& s) {
    s.deletes_held = std::move(summary->deletes_held);
    s.incoming_deletes_held = std::move(summary->incoming_deletes_held);
    s.kept_local = summary->kept_local;
  });
}

SyncTask<std::uint64_t> answer_held_deletes(SyncClient& client, bool delete_everywhere) {
  auto guard = co_await client.cycle_lock.lock();
  if (!guard) co_return fail(lock_cancelled());
  auto rows = co_await client.sync_state.held_rows(HeldDirection::push);
  if (!rows) co_return fail(std::move(rows.error()));
  if (rows->empty()) co_return fail(SyncError::refused("no deletes are held"));
  // Checked before any row is touched, so this refusal changes nothing. Bringing files back only
  // downloads, so view access does not rule it out.
  if (delete_everywhere && client.view_only.load()) {
    co_return fail(SyncError::refused("this copy has view access; its deletes cannot sync"));
  }

  AnswerWork work;
  auto done = co_await answer_push_rows(client, *rows, delete_everywhere, work);
  if (auto finished = co_await finish_answer(client, work, std::move(done)); !finished) {
    co_return fail(std::move(finished.error()));
  }
  log::info(client_log, "held deletes answered",
            {{"vault", client.vault.to_string()}, {"delete_everywhere", delete_everywhere}, {"files", work.files}});
  if (auto settled = co_await settle_held(client); !settled) co_return fail(std::move(settled.error()));
  co_await held_summary(client);
  co_return work.files;
}

SyncTask<std::uint64_t> answer_held_incoming_deletes(SyncClient& client, IncomingChoice choice) {
  auto guard = co_await client.cycle_lock.lock();
  if (!guard) co_return fail(lock_cancelled());
  auto rows = co_await client.sync_state.held_rows(HeldDirection::pull);
  if (!rows) co_return fail(std::move(rows.error()));
  if (rows->empty()) co_return fail(SyncError::refused("no incoming deletes are held"));
  // Only put_back uploads, so the other two choices stay open to a copy with view access.
  if (choice == IncomingChoice::put_back && client.view_only.load()) {
    co_return fail(SyncError::refused("putting files back on the server needs edit access"));
  }

  std::vector<std::string> paths;
  paths.reserve(rows->size());
  for (auto& row : *rows) paths.push_back(std::move(row.path));
  AnswerWork work;
  auto done = co_await answer_pull_rows(client, std::move(paths), choice, work);
  if (auto finished = co_await finish_answer(client, work, std::move(done)); !finished) {
    co_return fail(std::move(finished.error()));
  }
  log::info(client_log, "held incoming deletes answered",
            {{"vault", client.vault.to_string()}, {"choice", incoming_choice_name(choice)}, {"files", work.files}});
  if (auto settled = co_await settle_held(client); !settled) co_return fail(std::move(settled.error()));
  co_await held_summary(client);
  co_return work.files;
}

}  // namespace nimbrel::syncclient
