/*
 * Settles a server change against a file that may have been edited here: the server's version is
 * downloaded, the page is left for a merge, or the local text is first kept beside it as a
 * conflict copy. reconcile_both_edited and apply_server_delete each judge the file in single
 * looks, and rescan and look again when the store shows that it changed meanwhile. New base
 * records go into the caller's batch, while pages to merge go into the client's pending map.
 * Downloads still waiting are committed before the store is written to directly, so its journal
 * keeps the page's order. prune_conflicts later drops the records of copies that are gone or
 * rewritten.
 */
#include "libs/syncclient/client/conflict_copy.h"

#include <cstdio>

#include "libs/contracts/vault_path.h"
#include "libs/markdown/moves.h"
#include "libs/syncclient/client/page_commit.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/nfc.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::syncclient {

namespace {

constexpr std::size_t MAX_SOURCE_BYTES = 64;

// The source as a piece of a file name: characters the path rules refuse become "-",
// trailing dots and blanks go, at most 64 bytes, "nimbrel" when nothing is left.
std::string safe_source(std::string_view source) {
  // Invalid bytes are replaced before normalizing, so the loop below walks valid UTF-8 and can
  // trust each character's length.
  const std::string text = unicode::to_nfc(unicode::decode_utf8_lossy(source));
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = unicode::decode_utf8_char(text, pos);
    // The bound of 0x80 must come before the cast: cut to a char, U+012F would become 0x2F and be
    // taken for a slash.
    const bool refused = unicode::is_control(c.code_point) ||
                         (c.code_point < 0x80 && std::string_view("\"*:<>?|/\\").find(static_cast<char>(c.code_point)) !=
                                                     std::string_view::npos);
    const std::string_view piece = refused ? std::string_view("-") : std::string_view(text).substr(pos, c.length);
    // Stops before a character that would not fit whole: with 63 bytes written, a two-byte
    // character ends the name at 63.
    if (out.size() + piece.size() > MAX_SOURCE_BYTES) break;
    out += piece;
    pos += c.length;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? std::string("nimbrel") : out;
}

// The longest prefix of `text` of at most `limit` bytes that ends at a character boundary.
std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  // For "café", five bytes, and a limit of 4, the loop passes "caf" at 3, sees that the next
  // character ends at 5, and returns "caf".
  if (text.size() <= limit) return text;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t next = pos + unicode::decode_utf8_char(text, pos).length;
    if (next > limit) break;
    end = pos = next;
  }
  return text.substr(0, end);
}

// Whether `copy` reads as a conflict copy of `path`: beside it, with its extension, named
// by a beginning of its stem (the stem may have been cut to fit) and " (conflict from ".
bool is_copy_name_of(std::string_view copy, std::string_view path) {
  // Splits at the last slash; a path without one has an empty folder. Both views point into the
  // argument.
  const auto split = [](std::string_view p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? std::pair(std::string_view(), p)
                                           : std::pair(p.substr(0, slash), p.substr(slash + 1));
  };
  const auto [folder, name] = split(path);
  const auto [copy_folder, copy_name] = split(copy);
  if (folder != copy_folder) return false;
  const std::size_t dot = name.rfind('.');
  // A dot in first place starts no extension, so ".env" is all stem. conflict_copy_name splits in
  // the same way, and the two must stay in step.
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
  const std::size_t marker = copy_name.find(" (conflict from ");
  if (marker == std::string_view::npos || !copy_name.ends_with(")" + std::string(extension))) return false;
  // An empty beginning passes too, since the stem can be cut to nothing. The test is loose: "no
  // (conflict from x).md" also passes for "notes.md", so the caller compares content as well.
  return stem.starts_with(copy_name.substr(0, marker));
}

// Names who made the other edit, for the pending merge. Without a change, or with one that carries
// no device id, it is "server".
std::string origin_label(const std::optional<contracts::Change>& change) {
  if (change && change->origin.kind() == contracts::ChangeOrigin::Kind::device && change->origin.id() != nullptr)
    return "device " + change->origin.id()->to_string();
  return "server";
}

// Passes on the entry the decision was based on. A download that succeeds but answers false is not
// counted as applied.
SyncTask<void> download_counted(SyncClient& client, const std::string& path, const std::optional<LocalEntry>& seen,
                                RecordBatch& batch, CycleReport& report, const std::optional<ExpectedVersion>& expected) {
  auto got = co_await download_over(client, path, seen, batch, report, expected);
  if (!got) co_return fail(std::move(got.error()));
  if (*got) ++report.applied;
  co_return Result<void, SyncError>();
}

}  // namespace

// "notes/plan.md" from "laptop" becomes "notes/plan (conflict from laptop DATE HHMM).md", and
// attempt 2 puts " 2" before the closing bracket. An error comes from the path rules applied to
// the finished name.
Result<std::string, contracts::PathError> conflict_copy_name(std::string_view path, std::string_view source,
                                                             const LocalDateTime& when, std::uint32_t attempt) {
  std::string_view trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::size_t slash = trimmed.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // A slash in first place gives no folder, so "/a.md" is treated like "a.md".
  const bool has_folder = slash != std::string_view::npos && slash > 0;
  const std::string_view folder = has_folder ? trimmed.substr(0, slash) : std::string_view();

  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();

  char date[48];
  // Hour and minute run together because a colon is among the characters refused in names.
  std::snprintf(date, sizeof date, "%04d-%02u-%02u %02u%02u", when.year, when.month, when.day, when.hour, when.minute);
  std::string tail = " (conflict from " + safe_source(source) + " " + date;
  if (attempt >= 2) tail += " " + std::to_string(attempt);
  tail += ")";
  // The extension follows the bracket directly, which is_copy_name_of relies on to recognise the
  // copy.
  tail += extension;

  // The stem gives way so that the name fits a segment and the whole a path.
  std::size_t room = contracts::MAX_SEGMENT_BYTES > tail.size() ? contracts::MAX_SEGMENT_BYTES - tail.size() : 0;
  // The extra byte is the slash between folder and name.
  const std::size_t folder_bytes = has_folder ? folder.size() + 1 : 0;
  // Compared before subtracting, as the sizes are unsigned and would wrap to a huge room. When
  // folder and tail alone fill the path, the stem is dropped altogether.
  if (contracts::MAX_PATH_BYTES > folder_bytes + tail.size())
    room = std::min(room, contracts::MAX_PATH_BYTES - folder_bytes - tail.size());
  else
    room = 0;
  std::string new_name = std::string(cut_at_character(stem, room)) + tail;
  if (has_folder) return contracts::join_path(folder, new_name);
  return contracts::normalize_path(std::move(new_name));
}

// Returns the path of a copy holding the local content, found or newly written. Callers overwrite
// or delete the page only after this succeeds. The path is taken by value so that the coroutine
// owns it while suspended.
SyncTask<std::string> make_conflict_copy(SyncClient& client, std::string path, CycleReport& report) {
  auto local = co_await store_entry(client, path);
  if (!local) co_return fail(std::move(local.error()));
  auto records = co_await client.sync_state.list_conflicts();
  if (!records) co_return fail(std::move(records.error()));
  // A copy of this very content already kept (a retry after a failed download, a run
  // killed before it recorded its copy): it is the copy, and no other is made.
  const auto same_content = [&](const std::optional<LocalEntry>& entry) {
    // With no local file this is false for every entry, so an absent page never matches an absent
    // copy.
    return *local && entry && entry->hash == (*local)->hash;
  };
  for (const auto& record : *records) {
    // The name is checked first to spare a store lookup for the copies of other pages.
    if (!is_copy_name_of(record.path, path)) continue;
    auto kept = co_await store_entry(client, record.path);
    if (!kept) co_return fail(std::move(kept.error()));
    if (same_content(*kept)) co_return record.path;
  }

  // Read once, so that the attempts differ only in their number and not in the minute.
  const LocalDateTime when = client.local_now();
  std::string copy;
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto candidate = conflict_copy_name(path, client.device_name, when, attempt);
    if (!candidate) co_return fail(SyncError::invalid_path(std::move(candidate.error())));
    auto taken = co_await store_entry(client, *candidate);
    if (!taken) co_return fail(std::move(taken.error()));
    // The name is taken by this very content but no matching record was found above, so only the
    // record is added. It is not counted as a new conflict.
    if (same_content(*taken)) {
      if (auto recorded = co_await client.sync_state.record_conflict(*candidate, client.device_name, (*taken)->hash);
          !recorded)
        co_return fail(std::move(recorded.error()));
      co_return std::move(*candidate);
    }
    // A name held by other content falls through to the next attempt.
    if (!*taken) {
      copy = std::move(*candidate);
      break;
    }
  }
  // The store's journal keeps the page's order: downloads still waiting go first.
  if (auto committed = co_await commit_waiting(client, report); !committed) co_return fail(std::move(committed.error()));
  // Read only now, so the bytes can be newer than the entry looked up above; the record below
  // takes its hash from what was written.
  auto source = co_await client.store->read(client.vault, path);
  if (!source) co_return fail(SyncError::local_store(std::move(source.error())));
  vaultstore::WriteIntent intent;
  intent.parent_rev = 0;
  // The copy is this device's own change, unlike the removal in delete_once, which is marked as a
  // replica's.
  intent.origin = contracts::ChangeOrigin::local();
  auto written = co_await client.store->write(client.vault, copy, std::move(source->bytes), std::move(intent));
  if (!written) co_return fail(SyncError::local_store(std::move(written.error())));
  if (auto recorded = co_await client.sync_state.record_conflict(copy, client.device_name, written->hash); !recorded)
    co_return fail(std::move(recorded.error()));
  ++report.conflicts;
  log::info(client_log, "conflict copy made", {{"vault", client.vault.to_string()}, {"path", path}, {"copy", copy}});
  co_return copy;
}

namespace {

// How often one server change is judged again after the local file changed under it.
constexpr int LOOKS_AT_A_MOVING_FILE = 3;

// The local file changed since the rescan, which the store's refusal showed: it is indexed
// again, so that the next look judges the edit (merge, conflict copy) instead of losing it.
SyncTask<void> index_again(SyncClient& client, const std::string& path, CycleReport& report) {
  if (auto committed = co_await commit_waiting(client, report); !committed) co_return fail(std::move(committed.error()));
  log::info(client_log, "edited here during the cycle; looked at again",
            {{"vault", client.vault.to_string()}, {"path", path}});
  // Covers the whole vault, not just this path; the next look then reads the fresh entry.
  auto rescanned = co_await client.store->rescan(client.vault);
  if (!rescanned) co_return fail(SyncError::local_store(std::move(rescanned.error())));
  co_return Result<void, SyncError>();
}

// One look, deciding by three hashes. With base A and server B, a local B is only recorded, a
// local A is replaced by the download, and a local C is left for the merge or kept as a copy
// first.
SyncTask<void> reconcile_once(SyncClient& client, const std::string& path, RecordBatch& batch, CycleReport& report,
                              const std::optional<contracts::ContentHash>& server_hash, std::uint64_t server_rev,
                              const std::optional<contracts::Change>& change) {
  // The server's entry must be the version the change names, or a later one.
  std::optional<ExpectedVersion> expected;
  // Without a hash or a revision there is nothing to hold the download to, and expected stays
  // empty.
  if (server_hash && server_rev > 0) expected = ExpectedVersion{server_rev, *server_hash};
  auto local = co_await page_store_entry(client, path);
  if (!local) co_return fail(std::move(local.error()));
  if (*local && server_hash && (*local)->hash == *server_hash) {
    batch.push_back(base_record::File{path, *server_hash, server_rev});
    co_return Result<void, SyncError>();
  }
  // Nothing here to keep: the synced base has nothing to say (a first pull asks it nothing).
  if (!*local) co_return co_await download_counted(client, path, *local, batch, report, expected);
  auto base = co_await client.sync_state.file_record(path);
  if (!base) co_return fail(std::move(base.error()));
  // The local file is still what was last synced, so replacing it loses no edit.
  if (*base && (*base)->hash == (*local)->hash) co_return co_await download_counted(client, path, *local, batch, report, expected);

  // A merge needs a synced base with a revision, a text page within the size limit, and a client
  // that is not view only. If one is lacking, the page gets a conflict copy instead.
  if (*base && (*base)->rev > 0 && (*local)->size <= MAX_MERGE_BYTES && markdown::is_text_page(path) &&
      !client.view_only.load()) {
    log::debug(client_log, "edited here and on the server; left for the server merge",
               {{"vault", client.vault.to_string()}, {"path", path}});
    auto label = origin_label(change);
    auto merges = client.pending_merges.lock();
    // A failed lock still hands out its guard, so the page is noted either way. Nothing is awaited
    // while the guard is held.
    auto& map = merges ? **merges : *merges.error().guard();
    map[path] = std::move(label);
    // The batch gets no record here: the synced base must stay the version both edits grew from.
    co_return Result<void, SyncError>();
  }
  // The copy has to exist before the download replaces the page; if it fails, the local text stays
  // where it is.
  if (auto copied = co_await make_conflict_copy(client, path, report); !copied) co_return fail(std::move(copied.error()));
  co_return co_await download_counted(client, path, *local, batch, report, expected);
}

SyncTask<void> delete_once(SyncClient& client, const std::string& path, RecordBatch& batch, CycleReport& report) {
  auto local = co_await store_entry(client, path);
  if (!local) co_return fail(std::move(local.error()));
  // Already gone here: only the base record is dropped, and nothing is counted as applied.
  if (!*local) {
    batch.push_back(base_record::Removed{path});
    co_return Result<void, SyncError>();
  }
  auto base = co_await client.sync_state.file_record(path);
  if (!base) co_return fail(std::move(base.error()));
  // Without a base there is no proof that the server ever had this content, so it is kept just
  // like an edit.
  if (!*base || (*base)->hash != (*local)->hash) {
    if (auto copied = co_await make_conflict_copy(client, path, report); !copied)
      co_return fail(std::move(copied.error()));
  }
  // Needed even after a copy was made, since make_conflict_copy returns before its own commit when
  // it finds an existing one.
  if (auto committed = co_await commit_waiting(client, report); !committed) co_return fail(std::move(committed.error()));
  vaultstore::WriteIntent intent;
  intent.origin = contracts::ChangeOrigin::replica();
  // Ties the removal to the version judged above, so that an edit made since is not deleted
  // unseen.
  intent.parent_rev = (*local)->rev;
  intent.disk_as_indexed = true;
  auto removed = co_await client.store->remove(client.vault, path, std::move(intent));
  // A file that vanished in the meantime is the wanted outcome, and its record is dropped as
  // usual.
  if (!removed && !removed.error().is<contracts::StoreError::NotFound>())
    co_return fail(SyncError::local_store(std::move(removed.error())));
  ++report.applied;
  batch.push_back(base_record::Removed{path});
  co_return Result<void, SyncError>();
}

}  // namespace

SyncTask<void> reconcile_both_edited(SyncClient& client, std::string path, RecordBatch& batch, CycleReport& report,
                                     std::optional<contracts::ContentHash> server_hash, std::uint64_t server_rev,
                                     std::optional<contracts::Change> change) {
  for (int look = 1;; ++look) {
    auto done = co_await reconcile_once(client, path, batch, report, server_hash, server_rev, change);
    // Only a file that changed underneath is worth another look; other errors return at once. With
    // three looks there are at most two rescans, and the third refusal goes to the caller. A copy
    // made in an earlier look is found again by its content.
    if (done || !moved_here(done.error()) || look == LOOKS_AT_A_MOVING_FILE) co_return done;
    if (auto again = co_await index_again(client, path, report); !again) co_return again;
  }
}

SyncTask<void> apply_server_delete(SyncClient& client, std::string path, RecordBatch& batch, CycleReport& report) {
  for (int look = 1;; ++look) {
    auto done = co_await delete_once(client, path, batch, report);
    // The same limit as in reconcile_both_edited; each look compares the file with its base
    // afresh, so an edit made in between gets its copy.
    if (done || !moved_here(done.error()) || look == LOOKS_AT_A_MOVING_FILE) co_return done;
    if (auto again = co_await index_again(client, path, report); !again) co_return again;
  }
}

// Returns how many copies are left to settle. That count covers all kept records, while the status
// list stops at its maximum.
SyncTask<std::uint64_t> prune_conflicts(SyncClient& client) {
  auto records = co_await client.sync_state.list_conflicts();
  if (!records) co_return fail(std::move(records.error()));
  std::vector<ConflictRecord> kept;
  for (auto& record : *records) {
    auto here = co_await store_entry(client, record.path);
    if (!here) co_return fail(std::move(here.error()));
    // A copy another member has since rewritten holds no version of this device's any more.
    const bool ours = *here && (!record.hash || (*here)->hash == *record.hash);
    // A record without a hash is kept for as long as a file is there, as there is nothing to
    // compare.
    if (ours) {
      kept.push_back(std::move(record));
    } else if (auto removed = co_await client.sync_state.remove_conflicts(record.path); !removed) {
      co_return fail(std::move(removed.error()));
    }
  }
  std::vector<std::string> shown = shown_conflict_copies(kept);
  client.update_status([&](SyncStatus& s) { s.conflict_copies = std::move(shown); });
  co_return static_cast<std::uint64_t>(kept.size());
}

std::vector<std::string> shown_conflict_copies(const std::vector<ConflictRecord>& records) {
  std::vector<std::string> paths;
  for (const auto& record : records) {
    // Checked before adding, so the list never passes the maximum; the first records in the given
    // order are the ones shown.
    if (paths.size() == MOST_CONFLICT_COPIES_SHOWN) break;
    paths.push_back(record.path);
  }
  return paths;
}

}  // namespace nimbrel::syncclient
