#pragma once
// SyncClient: the sync engine of one open vault copy, and run_sync_cycle, one whole pass of
// bringing the copy and its server into step: copy check, rescan, pull, retry of skipped
// paths, push (or, for a view-only copy, restore), then status, drift and held deletes. The
// cycle lock lets one cycle, answer to held deletes, restore or wipe run on a copy at a time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/contracts/change_origin.h"
#include "libs/syncclient/copy_identity.h"
#include "libs/syncclient/http/vault_api.h"
#include "libs/syncclient/state/sync_state.h"
#include "platform/codec/rfc3339.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/async_mutex.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/guarded.h"

namespace nimbrel::runtime {
class BlockingPool;
}
namespace nimbrel::vaultstore {
class StoreRegistry;
}

namespace nimbrel::syncclient {

// The log target of every engine event.
inline constexpr std::string_view client_log = "syncclient::client";

enum class CopyState { synced = 0, syncing = 1, offline = 2, conflict = 3 };

// Paths that do not sync and why: names here that the path rules refuse (or links), server
// files that cannot be placed here. Without it a page missing on another device is a riddle.
struct SkippedPath {
  std::string path;
  std::string reason;
  friend bool operator==(const SkippedPath&, const SkippedPath&) = default;
};
struct SkippedSummary {
  std::uint64_t count = 0;
  std::vector<SkippedPath> paths;  // the first 200 in path order
  friend bool operator==(const SkippedSummary&, const SkippedSummary&) = default;
};

// What the front end sees of a copy. Every member takes part in equality: the deletion
// guard notices a change by comparing whole snapshots.
struct MergedPage {
  std::string path;
  std::uint64_t rev = 0;  // the merged version's
  friend bool operator==(const MergedPage&, const MergedPage&) = default;
};
inline constexpr std::size_t MOST_MERGED_SHOWN = 200;

// A page this copy renamed that another device had renamed first: it stands at the other
// device's name, with this copy's edits, and the name given here is dropped.
struct RenameConflict {
  std::string path;  // the name kept
  std::string name;  // the name this copy gave it
  friend bool operator==(const RenameConflict&, const RenameConflict&) = default;
};
inline constexpr std::size_t MOST_RENAME_CONFLICTS_SHOWN = 200;

struct SyncStatus {
  CopyState state = CopyState::synced;
  std::uint64_t conflicts = 0;
  // The recorded conflict copies, those this copy's sync made, that still exist: the first
  // 200 in path order. A file merely named like one came from elsewhere.
  std::vector<std::string> conflict_copies;
  std::uint64_t pending = 0;  // `failed` of the last successful cycle
  std::uint64_t applied_rev = 0;
  std::optional<codec::UtcTime> last_ok;
  std::optional<std::string> last_error;
  bool read_only = false;
  bool wipe = false;
  bool folder_missing = false;
  std::optional<HeldSummary> deletes_held;
  std::optional<IncomingHeldSummary> incoming_deletes_held;
  std::uint64_t kept_local = 0;
  std::uint64_t view_only_drift = 0;
  // A view-only copy's files edited or added here, which never reach the server, as the last
  // drift count found them; none when there are none. The copy does not read "synced" then.
  std::optional<HeldSummary> changes_held;
  std::optional<SkippedSummary> skipped;  // none when nothing is skipped
  // Pages the server merged with another device's edit since the copy opened, the latest last.
  std::vector<MergedPage> merged;
  // Pages renamed here and elsewhere since the copy opened, the latest last.
  std::vector<RenameConflict> rename_conflicts;
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

// The counters of one cycle.
struct CycleReport {
  std::uint64_t applied = 0;    // local files replaced, deleted or moved by server changes
  std::uint64_t downloads = 0;  // files downloaded
  std::uint64_t pushed = 0;     // files the server accepted from this copy
  std::uint64_t conflicts = 0;  // conflict copies made
  std::uint64_t merged = 0;     // pushes the server merged with its own version
  std::uint64_t failed = 0;     // files whose push failed or was refused
  std::uint64_t chunks_sent = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  bool resynced = false;  // the pull read the server's journal again from 0
  friend bool operator==(const CycleReport&, const CycleReport&) = default;
};

// The most one pull fetches before applying: its pages are held in memory until then.
struct PullBound {
  std::size_t pages = 2000;
  std::uint64_t changes = 200'000;
};

// A local date and time without time zone, as conflict copy names show it.
struct LocalDateTime {
  int year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The local wall-clock time of an instant, in the system's time zone.
LocalDateTime local_date_time(codec::UtcTime at);

// What the copy-open code hands the client.
struct SyncClientParts {
  CopyIdentity identity;
  std::shared_ptr<VaultApi> api;
  SyncState state;
  std::shared_ptr<vaultstore::StoreRegistry> store;
  std::shared_ptr<runtime::BlockingPool> pool;
  SyncStatus status;  // the status shown until the first cycle ends
};

class SyncClient {
 public:
  explicit SyncClient(SyncClientParts parts);
  ~SyncClient();
  SyncClient(const SyncClient&) = delete;
  SyncClient& operator=(const SyncClient&) = delete;

  // A copy of the status; the empty status when its lock is poisoned.
  SyncStatus status() const;
  // Runs `change` on the status under its lock; skipped when the lock is poisoned.
  void update_status(const std::function<void(SyncStatus&)>& change);

  // The current moment, and as local date and time (conflict copy names).
  codec::UtcTime now() const { return clock_ ? clock_() : codec::UtcTime(std::chrono::system_clock::now()); }
  LocalDateTime local_now() const { return local_date_time(now()); }

  // Fixed at open.
  const codec::Ulid vault;
  const codec::Ulid device_id;
  const contracts::ChangeOrigin own_origin;  // device with this device's id
  const std::filesystem::path root;
  const std::filesystem::path state_path;
  const std::string device_name;
  const bool skip_marker_check;  // skips only the copy-marker check; nothing sets it yet
  const std::shared_ptr<VaultApi> api;
  SyncState sync_state;
  const std::shared_ptr<vaultstore::StoreRegistry> store;
  const std::shared_ptr<runtime::BlockingPool> pool;

  // The API transfers go through while the pull applies a page (it fetches ahead) or the
  // push sends files (it sends chunks ahead); none otherwise. Set and cleared by the pull and
  // the push, under the cycle lock.
  std::shared_ptr<VaultApi> ahead_api;
  // The downloads of the page the pull applies that wait for their commit together
  // (page_commit.h); none otherwise. Set and cleared by the pull, under the cycle lock.
  std::shared_ptr<class PageCommit> page_commit;
  // Whose each revision of the journal the last pull read is, for telling a server entry of
  // another file from a later one of the file asked for (refuse_served). Set by the pull,
  // under the cycle lock; none before the first.
  std::shared_ptr<const std::unordered_map<std::uint64_t, std::string>> read_revisions;
  // The files this copy moved since its last push, not sent yet: their synced path -> where
  // they are. The pull's server changes of those paths follow the move, not the old name.
  // Set by the pull for its run, under the cycle lock; none otherwise.
  std::shared_ptr<const std::map<std::string, std::string>> moved_here;
  // Where the pull's fetches ahead write and sync what they stage: each sync waits on the
  // disk, and on `pool` they would hold up the store and state look-ups the pull waits on in
  // turn. Made at the first use; every job on it ends before the page that started it.
  runtime::BlockingPool& stage_pool();

  // Changed only by tests, before a cycle.
  PullBound pull_bound;
  // How long one cycle may send requests: a server that answers slowly, or never, ends the
  // cycle with an error instead of holding it (and whoever awaits it) for ever. What it did
  // stays done; staged chunks and the stored positions let the next cycle go on.
  std::chrono::milliseconds cycle_limit = std::chrono::minutes(30);

  // Serialises cycles, answers to held deletes, the view-only restore and the wipe.
  runtime::AsyncMutex cycle_lock;
  // Asks the copy's background loop for a cycle; a request while nobody waits is kept.
  runtime::Notify sync_request;
  std::atomic<bool> wiped{false};
  std::atomic<bool> view_only{false};
  std::atomic<std::uint64_t> local_rev{0};    // local journal position last pushed
  std::atomic<std::uint64_t> downloaded{0};   // files this client downloaded
  // Text pages edited on both sides, left for the server's merge: path -> the other side.
  runtime::Guarded<std::map<std::string, std::string>> pending_merges;
  // Synced paths missing here at the last drift count of a view-only copy.
  runtime::Guarded<std::set<std::string>> restore_paths;

 private:
  std::function<codec::UtcTime()> clock_;
  mutable runtime::Guarded<SyncStatus> status_;
  std::once_flag stage_pool_made_;
  std::unique_ptr<runtime::BlockingPool> stage_pool_;
};

// One cycle; see the header comment for its order. Fails at once with wiped when the copy
// was wiped; every other outcome is also written into the status.
SyncTask<CycleReport> run_sync_cycle(SyncClient& client);

// The status of a copy just opened, before this process ran a cycle on it: the outcome of
// the last cycle as the sync state keeps it (its error makes the copy offline; the time of
// its last success), the paths it skipped, and the files that wait to be pushed as pending.
// A copy with unpushed work, or without a recorded success, never reads "synced". Whatever
// cannot be read leaves the status as it was, and the caller must not take it for synced.
// A view-only copy counts its own edits and new files as held instead. Without
// `count_pending` neither is counted: none is pending and none held.
SyncTask<void> load_recorded_status(SyncClient& client, bool count_pending = true);

// None when the copy's folder is in place; else why not ("{} is missing", or the folder has
// no .nimbrel/vault.yaml although the synced base lists it).
SyncTask<std::optional<std::string>> check_copy_marker(SyncClient& client);
// The same check before a client exists, from the copy's sync state and folder.
SyncTask<std::optional<std::string>> copy_folder_gone(SyncState& state, const std::filesystem::path& root);

// Paths that never sync: .nimbrel/index.db*, .nimbrel/local.db*, and everything below
// .nimbrel/tmp, .nimbrel/versions, and .nimbrel/ignore.local.
bool is_local_only(std::string_view path);

}  // namespace nimbrel::syncclient
