/*
 * Describes the status record as plain structs, each paired with a json_record overload that ties
 * its members to JSON keys and descriptions. SyncStatusView holds the others; sync_status_view
 * fills it from a snapshot, and sync_status_value and copy_status write it as JSON. A new member
 * therefore needs three changes: the field, its line in json_record and its copy in
 * sync_status_view.
 */
#pragma once
// The status record of a copy: the JSON object every sync command answers, "sync" events
// carry and the vault list shows. Built on demand from the engine's snapshot; keys in byte
// order. The engine's error text is not part of it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/syncclient/client/sync_client.h"
#include "platform/json/record.h"

namespace nimbrel::app {

// Declared only, since the functions below take it by reference; the source file includes the full
// type.
class OpenCopy;

// Who deleted some of the held incoming deletions.
struct DeleteOrigin {
  // Both `who` and `kind` come from describe_origin, whose kinds are coarser than the origin's
  // own: a replica, local or access origin has the kind "server".
  std::string who;
  std::string kind;
  // Raw JSON because its shape varies: a job gives {"job": "cleanup"}, while a replica gives the
  // plain text "replica".
  nlohmann::json origin;
  std::uint64_t count = 0;
  std::string first;
  std::string last;
};
// The tag carries only a type and selects the overload; no value is read from it.
constexpr auto json_record(::nimbrel::json::tag_t<DeleteOrigin>) {
  using V = DeleteOrigin;
  return ::nimbrel::json::record(
      "DeleteOrigin",
      ::nimbrel::json::required("who", &V::who).describe("Who made them, in words: a device's name, \"another device\", \"the server\"…"),
      ::nimbrel::json::required("kind", &V::kind).describe("\"device\", \"browser\", \"peer\", \"job\" or \"server\""),
      ::nimbrel::json::required("origin", &V::origin)
          .describe("The origin as the journal names it: {\"device\": id}, {\"job\": name} or a bare kind such as \"server\""),
      ::nimbrel::json::required("count", &V::count).describe("How many of the held deletions it made"),
      ::nimbrel::json::required("first", &V::first).describe("When it made the first, RFC 3339 in UTC, whole seconds"),
      ::nimbrel::json::required("last", &V::last).describe("When it made the last, likewise"));
}

// Deletions of this device held back for the user's answer (sync_answer_deletes).
struct HeldDeletes {
  // The full number, which may exceed the length of `paths`: 500 held deletions show count 500
  // beside 200 paths. Use this member for totals, never the list's size. The order of the two
  // members matters, as sync_status_view fills them by position.
  std::uint64_t count = 0;
  std::vector<std::string> paths{};
};
constexpr auto json_record(::nimbrel::json::tag_t<HeldDeletes>) {
  return ::nimbrel::json::record(
      "HeldDeletes", ::nimbrel::json::required("count", &HeldDeletes::count).describe("How many deletions are held"),
      ::nimbrel::json::required("paths", &HeldDeletes::paths).describe("The first 200 of their paths, in path order"));
}

// The server's deletions held back for the user's answer, with who made them.
struct IncomingDeletes {
  std::uint64_t count = 0;
  std::vector<std::string> paths{};
  // Each entry has its own count and time span, while `paths` is one list for all authors, so a
  // path cannot be traced to its author from this record.
  std::vector<DeleteOrigin> by{};
};
constexpr auto json_record(::nimbrel::json::tag_t<IncomingDeletes>) {
  return ::nimbrel::json::record(
      "IncomingDeletes",
      ::nimbrel::json::required("count", &IncomingDeletes::count).describe("How many deletions are held"),
      ::nimbrel::json::required("paths", &IncomingDeletes::paths).describe("The first 200 of their paths, in path order"),
      ::nimbrel::json::required("by", &IncomingDeletes::by).describe("Who deleted them, most first"));
}

// A view-only copy's own changes, which stay on this device.
struct HeldChanges {
  // When this struct is present in the record, a copy that would read "synced" reads "held"
  // instead.
  std::uint64_t count = 0;
  std::vector<std::string> paths{};
};
constexpr auto json_record(::nimbrel::json::tag_t<HeldChanges>) {
  return ::nimbrel::json::record(
      "HeldChanges", ::nimbrel::json::required("count", &HeldChanges::count).describe("How many files are held here"),
      ::nimbrel::json::required("paths", &HeldChanges::paths).describe("The first 200 of their paths, in path order"));
}

// Filled by position as {path, reason}. Both are strings, so swapping the members would still
// compile and would show the reason as the path.
struct SkippedPathView {
  std::string path{};
  std::string reason{};
};
constexpr auto json_record(::nimbrel::json::tag_t<SkippedPathView>) {
  // The record's name is given as text without "View", as for the other View types here, so
  // renaming the C++ type does not change it.
  return ::nimbrel::json::record("SkippedPath", ::nimbrel::json::required("path", &SkippedPathView::path).describe("The path that does not sync"),
                      ::nimbrel::json::required("reason", &SkippedPathView::reason).describe("Why, in words"));
}
struct SkippedPaths {
  std::uint64_t count = 0;
  std::vector<SkippedPathView> paths{};
};
constexpr auto json_record(::nimbrel::json::tag_t<SkippedPaths>) {
  return ::nimbrel::json::record("SkippedPaths", ::nimbrel::json::required("count", &SkippedPaths::count).describe("How many paths do not sync"),
                      ::nimbrel::json::required("paths", &SkippedPaths::paths).describe("The first 200, in path order"));
}

// Filled by position as {path, rev}, one entry for each merge in the snapshot; a page that occurs
// there twice is listed twice.
struct MergedPageView {
  std::string path{};
  std::uint64_t rev = 0;
};
constexpr auto json_record(::nimbrel::json::tag_t<MergedPageView>) {
  return ::nimbrel::json::record("MergedPage", ::nimbrel::json::required("path", &MergedPageView::path).describe("The page's path"),
                      ::nimbrel::json::required("rev", &MergedPageView::rev).describe("The merged version's revision"));
}

// If another device first renamed a page to "A.md" and this one then chose "B.md", `path` is
// "A.md" and `name` is "B.md". Filled by position, so the two strings must keep this order.
struct RenameConflictView {
  std::string path{};
  std::string name{};
};
constexpr auto json_record(::nimbrel::json::tag_t<RenameConflictView>) {
  return ::nimbrel::json::record(
      "RenameConflict",
      ::nimbrel::json::required("path", &RenameConflictView::path)
          .describe("The page's path: the name another device gave it first, which it keeps"),
      ::nimbrel::json::required("name", &RenameConflictView::name)
          .describe("The name this device gave it, which was not kept"));
}

// Must list every text state_text can return. Four match the engine's states; "held" exists only
// in this record and is derived from "synced". A new state needs an entry here, a larger array
// size and a case in state_text.
inline constexpr std::array<std::string_view, 5> sync_state_names{"synced", "syncing", "offline", "conflict", "held"};

// The status record itself.
struct SyncStatusView {
  std::string state{};
  // Shown beside the state but not used to derive it: "conflict" follows the engine's state, not
  // this number.
  std::uint64_t conflicts = 0;
  std::optional<std::vector<std::string>> conflict_copies{};
  // Does not alter the state text either, so a reader that cares about unsent files must look
  // here.
  std::uint64_t pending = 0;
  std::uint64_t applied_rev = 0;
  // Independent of "held": a view-only copy without changes of its own still reads "synced".
  bool read_only = false;
  // This flag and folder_missing have no state text of their own; they must be read beside
  // `state`.
  bool wipe = false;
  bool folder_missing = false;
  std::uint64_t kept_local = 0;
  // Unset and not a zero time while no success is known, so the key is absent from the JSON.
  std::optional<std::string> last_ok{};
  std::optional<HeldDeletes> deletes_held{};
  std::optional<IncomingDeletes> incoming_deletes_held{};
  std::optional<HeldChanges> changes_held{};
  std::optional<SkippedPaths> skipped{};
  std::optional<std::vector<MergedPageView>> merged{};
  std::optional<std::vector<RenameConflictView>> rename_conflicts{};
};
// Keys are camelCase where members are snake_case, and each pair is spelled out: renaming a member
// leaves its key as it is, while changing a key changes what the front end receives.
constexpr auto json_record(::nimbrel::json::tag_t<SyncStatusView>) {
  using V = SyncStatusView;
  // The order of these lines does not set the order of the written keys, as nlohmann::json keeps
  // an object's keys sorted.
  return ::nimbrel::json::record(
      "SyncStatus",
      ::nimbrel::json::required("state", &V::state)
          .one_of(sync_state_names)
          .describe("Where the copy stands; a paused copy is \"offline\"; \"held\": in step with the server but for "
                    "changes of this device's that cannot reach it (see changesHeld); \"conflict\" wins over every other"),
      ::nimbrel::json::required("conflicts", &V::conflicts).describe("How many conflict copies wait for the user"),
      ::nimbrel::json::optional("conflictCopies", &V::conflict_copies)
          .describe("The conflict copies this device's sync made that wait for the user, the first 200 in path order; a "
                    "file only named like one came from elsewhere; absent: none"),
      ::nimbrel::json::required("pending", &V::pending).describe("Files the last successful cycle could not push"),
      ::nimbrel::json::required("appliedRev", &V::applied_rev).describe("The server's revision the copy has taken in"),
      ::nimbrel::json::required("readOnly", &V::read_only).describe("Whether the user may only view the vault"),
      ::nimbrel::json::required("wipe", &V::wipe).describe("Whether the server ordered this copy wiped"),
      ::nimbrel::json::required("folderMissing", &V::folder_missing).describe("Whether the copy's folder is gone from the disk"),
      ::nimbrel::json::required("keptLocal", &V::kept_local)
          .describe("Files the server deleted that the user chose to keep on this device only"),
      ::nimbrel::json::optional("lastOk", &V::last_ok)
          .describe("When a cycle last succeeded, RFC 3339 in UTC, whole seconds; absent: never since the copy opened"),
      ::nimbrel::json::optional("deletesHeld", &V::deletes_held)
          .describe("This device's deletions held back for the user's answer; absent: none"),
      ::nimbrel::json::optional("incomingDeletesHeld", &V::incoming_deletes_held)
          .describe("The server's deletions held back for the user's answer; absent: none"),
      ::nimbrel::json::optional("changesHeld", &V::changes_held)
          .describe("Files edited or added on this device that stay here, since the user may only view the vault; "
                    "absent: none"),
      ::nimbrel::json::optional("skipped", &V::skipped).describe("Paths that do not sync and why; absent: none"),
      ::nimbrel::json::optional("merged", &V::merged)
          .describe("The pages the server merged with another device's edit since the copy opened, the latest last; "
                    "absent: none"),
      ::nimbrel::json::optional("renameConflicts", &V::rename_conflicts)
          .describe("Pages this device renamed that another device had renamed first, since the copy opened, the "
                    "latest last: each keeps the other device's name, with this device's edits; absent: none"));
}

// The record of a snapshot, as sync_status_value writes it.
SyncStatusView sync_status_view(const syncclient::SyncStatus& status, bool paused);
// Reads the engine's status and both pause flags at the moment of the call; the result does not
// follow later changes.
SyncStatusView copy_status_view(const OpenCopy& copy);

// A paused copy reads "offline", unless it has conflicts: "conflict" wins over both.
nlohmann::json sync_status_value(const syncclient::SyncStatus& status, bool paused);

// The copy's record, paused when the copy is paused on its own or all background sync is; a
// copy without a sync engine reads as the empty status.
nlohmann::json copy_status(const OpenCopy& copy);

}  // namespace nimbrel::app
