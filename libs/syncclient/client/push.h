#pragma once
// The push: which local changes the server lacks, read from the store's journal and judged
// against the synced base, planned as renames, deletes, new and changed files; mass deletes
// held for the user's answer; the plan sent (upload_commit.h), what the server took recorded,
// and the local journal position moved on only when nothing failed.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libs/contracts/content_hash.h"
#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::syncclient {

// A file moved here: the server's copy at `from` (synced at `base_rev`, with `hash`) goes to
// `to`. `edited`: the content at `to` when it changed on the way, sent after the move.
struct PlannedRename {
  std::string from, to;
  contracts::ContentHash hash;
  std::uint64_t base_rev = 0;
  std::optional<contracts::ContentHash> edited{};
  friend bool operator==(const PlannedRename&, const PlannedRename&) = default;
};
struct PlannedDelete {
  std::string path;
  contracts::ContentHash base_hash;
  std::uint64_t base_rev = 0;
  friend bool operator==(const PlannedDelete&, const PlannedDelete&) = default;
};
// A file the server never had from this copy.
struct PlannedPut {
  std::string path;
  contracts::ContentHash hash;
  friend bool operator==(const PlannedPut&, const PlannedPut&) = default;
};
// A file whose content differs from its synced base.
struct PlannedChange {
  std::string path;
  contracts::ContentHash hash, base_hash;
  std::uint64_t base_rev = 0;
  friend bool operator==(const PlannedChange&, const PlannedChange&) = default;
};

// Deletes, puts and changes in path order; renames in the order of their `from`.
struct PushPlan {
  std::vector<PlannedRename> renames;
  std::vector<PlannedDelete> deletes;
  std::vector<PlannedPut> puts;
  std::vector<PlannedChange> changes;
  friend bool operator==(const PushPlan&, const PushPlan&) = default;
};

// The journal is read this many changes at a time.
inline constexpr std::uint64_t PUSH_JOURNAL_PAGE = 5000;
// At least this many local deletes, and more than a quarter of the synced files, are held.
inline constexpr std::uint64_t HOLD_LOCAL_DELETES_AT = 20;

// `candidates` are looked at whatever the journal says (paths a resync dropped, text pages
// left for the server's merge).
SyncTask<void> push_changes(SyncClient& client, CycleReport& report, std::set<std::string> candidates);

// The files a push would send now (renames, deletes, new and changed files): what waits to
// be pushed.
SyncTask<std::uint64_t> count_unpushed(SyncClient& client);

// Where the store's own renames took each file: the old path -> the new one, the latest.
using StoreMoves = std::map<std::string, std::string>;

// Each delete the store's renames took (through any number of them) to a put becomes that
// rename, the content changed on the way or not. Then each delete left, in path order, takes
// the first unmatched put (in path order) of its base content and becomes a rename; the rest
// stay deletes and puts.
void pair_renames(PushPlan& plan, const StoreMoves& moves = {});

// The files this copy moved since its last push and has not sent yet, as the push would send
// them: the synced path -> where the file is now.
SyncTask<std::map<std::string, std::string>> unpushed_moves(SyncClient& client);

// Whether the local-delete guard holds `deletes` deletes of `synced` synced files.
bool holds_local_deletes(std::uint64_t deletes, std::uint64_t synced, bool already_held);

}  // namespace nimbrel::syncclient
