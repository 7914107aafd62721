/*
 * Carries out the user's choice for a copy that cannot go on by itself. For held deletes, the
 * choice's text is looked up in a table that decides which of two engine calls answers them, and a
 * sync cycle follows. For a missing folder, the work starts from the vault's record and either
 * forgets the vault or closes the copy, settles its folder and opens it again. The answers that
 * reopen a copy wake its sync loop before they report its status.
 */
#include "app/commands/sync_answer_commands.h"

#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/profiles/account_list_sync.h"
#include "app/records/ids.h"
#include "app/sync/copy_sync.h"
#include "app/sync/local_copy.h"
#include "app/sync/sync_status.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_list.h"
#include "app/vaults/vault_lookup.h"
#include "libs/syncclient/client/download_again.h"
#include "libs/syncclient/client/held_deletes.h"
#include "libs/vaultstore/vault_marker.h"
#include "platform/log/log.h"

namespace nimbrel::app::commands {
namespace {
// Named, so that nothing here meets a neighbour's helpers when source files are joined.
namespace sync_answers {

namespace stdfs = std::filesystem;
using syncclient::IncomingChoice;

constexpr std::string_view guards_log = "nimbrel_lib::guards";
constexpr std::string_view sync_commands_log = "nimbrel_lib::commands::sync";

// Held local deletes are answered with a flag, incoming ones with an IncomingChoice.
struct DeletesChoice {
  std::string_view name;
  // Whether this holds a value picks the kind of delete being answered; when it does, `incoming`
  // is not read.
  std::optional<bool> delete_everywhere;
  IncomingChoice incoming = IncomingChoice::delete_here;
};
constexpr std::array<DeletesChoice, 5> deletes_choices = {{
    {"deleteEverywhere", true},
    {"bringBack", false},
    {"deleteHere", std::nullopt, IncomingChoice::delete_here},
    {"keepHere", std::nullopt, IncomingChoice::keep_here},
    {"putBack", std::nullopt, IncomingChoice::put_back},
}};

// Asks the copy's background loop for a cycle; a headless run has none and runs it here,
// unless the copy is paused: the loop would not run one for it either.
asio::awaitable<void> follow_with_cycle(AppState& state, OpenCopy& copy) {
  if (!copy.sync) co_return;
  if (state.headless) {
    // Either switch is enough to skip the cycle: the copy's own flag or the pause it shares with
    // all background sync.
    if (copy.paused || copy.pause.get()) co_return;
    // Its outcome shows in the status; it never turns the answer into a failure.
    (void)co_await syncclient::run_sync_cycle(*copy.sync->client);
  } else {
    copy.sync->client->sync_request.notify_one();
  }
}

// Only signals and waits for nothing, so a status read right after it may not show the cycle yet.
// A copy without a sync engine is left alone.
void wake_copy(OpenCopy& copy) {
  if (copy.sync) copy.sync->client->sync_request.notify_one();
}

// The folder's marker when it has one that reads whole.
std::optional<vaultstore::VaultYaml> folder_marker(const std::string& folder) {
  // Every read failure ends as an empty value, so a caller cannot tell a missing marker from a
  // damaged one.
  auto marker = vaultstore::read_vault_yaml(stdfs::path(folder));
  if (!marker) return std::nullopt;
  return std::move(*marker);
}

// The "stop" answer: the status of a copy that no longer syncs, as a paused one reads.
SyncStatusView stopped_status() { return sync_status_view(syncclient::SyncStatus{}, true); }

// Points the vault's record at a folder the copy was moved to. The path and its marker are checked
// before anything is closed or stored, so a refused folder leaves the open copy and the registry
// as they were.
asio::awaitable<Result<SyncStatusView, ShellError>> relocate(SharedState state, const VaultRecord& record,
                                                             const std::string& old_path,
                                                             const std::optional<std::string>& path) {
  if (!path) co_return fail(ShellError::bad_request("relocate needs the folder's new path"));
  const auto marker = folder_marker(*path);
  if (!marker) {
    co_return fail(ShellError::bad_request("that folder holds no copy of this vault (no .nimbrel/vault.yaml)"));
  }
  // The ids decide, not the names: a folder of another vault is refused even if both vaults are
  // called the same.
  if (marker->id != record.id) co_return fail(ShellError::bad_request("that folder holds another vault (" + marker->name + ")"));

  (void)co_await close_copy_and_wait(*state, record.id);
  // Runs after the close, so the record does not change under a copy that is still open. The
  // returned list holds the new path; the `record` passed in still has the old one and must not be
  // used for reopening.
  auto records = set_local_path(*state, record.id, *path);
  if (!records) co_return fail(std::move(records.error()));
  std::optional<VaultRecord> moved;
  for (VaultRecord& entry : *records) {
    if (entry.id == record.id) {
      moved = std::move(entry);
      break;
    }
  }
  // `moved` is still empty here if the vault is no longer in the list, and the answer is then an
  // error instead of a reopened copy.
  auto found = expect_vault(std::move(moved));
  if (!found) co_return fail(std::move(found.error()));
  auto copy = co_await open_copy(state, std::move(*found));
  if (!copy) co_return fail(std::move(copy.error()));
  log::info(sync_commands_log, "copy relocated", {{"vault", record.id.to_string()}, {"from", old_path}, {"to", *path}});
  wake_copy(**copy);
  co_return copy_status_view(**copy);
}

// Makes the folder again at its old path, opens the copy from the unchanged record and fetches its
// files. A failure part way undoes nothing: after a failed fetch, the folder exists and the copy
// stays open.
asio::awaitable<Result<SyncStatusView, ShellError>> download(SharedState state, const VaultRecord& record,
                                                             const std::string& old_path) {
  (void)co_await close_copy_and_wait(*state, record.id);
  std::error_code made;
  // Missing parent folders are made too, and a folder that already exists is no error. File system
  // failures arrive in `made` instead of being thrown.
  stdfs::create_directories(stdfs::path(old_path), made);
  if (made) co_return fail(ShellError::from_io_error(made));
  auto copy = co_await open_copy(state, record);
  if (!copy) co_return fail(std::move(copy.error()));
  // Stays 0 when the copy opens without a sync engine; the command then still succeeds and logs 0
  // files.
  std::uint64_t files = 0;
  if ((*copy)->sync) {
    auto fetched = co_await syncclient::download_again(*(*copy)->sync->client);
    if (!fetched) co_return fail(ShellError::from_sync_error(fetched.error()));
    files = *fetched;
  }
  log::info(sync_commands_log, "missing copy downloaded again",
            {{"vault", record.id.to_string()}, {"files", files}, {"dir", old_path}});
  wake_copy(**copy);
  co_return copy_status_view(**copy);
}

}  // namespace sync_answers
}  // namespace

// The text of the choice is judged before the engine is looked for, so an unknown choice is a bad
// request even for a copy that has no engine.
asio::awaitable<Result<SyncStatusView, ShellError>> sync_answer_deletes(SharedState state,
                                                                        sync_args::AnswerDeletesArgs args) {
  auto found = local_copy(*state, args.vault);
  if (!found) co_return fail(std::move(found.error()));
  // Holding a share keeps the copy, and the `client` reference taken from it below, alive across
  // the awaits even if the copy is closed meanwhile.
  const std::shared_ptr<OpenCopy> copy = std::move(*found);
  const sync_answers::DeletesChoice* choice = nullptr;
  for (const sync_answers::DeletesChoice& known : sync_answers::deletes_choices) {
    if (known.name == args.choice) choice = &known;
  }
  if (choice == nullptr) {
    co_return fail(ShellError::bad_request("unknown choice " + args.choice +
                                           ": deleteEverywhere, bringBack, deleteHere, keepHere or putBack"));
  }
  if (!copy->sync) co_return fail(ShellError::unavailable("this vault has no local copy"));

  syncclient::SyncClient& client = *copy->sync->client;
  // A placeholder that one of the two branches below replaces, so its text never reaches the user.
  Result<std::uint64_t, syncclient::SyncError> answered = fail(syncclient::SyncError::local_state("no answer"));
  // Tests whether there is a flag, not what it says. "bringBack" holds false and still comes this
  // way, passing false on; "keepHere" holds none and goes to the incoming deletes with keep_here.
  if (choice->delete_everywhere) {
    answered = co_await syncclient::answer_held_deletes(client, *choice->delete_everywhere);
  } else {
    answered = co_await syncclient::answer_held_incoming_deletes(client, choice->incoming);
  }
  if (!answered) co_return fail(ShellError::from_sync_error(answered.error()));
  log::info(sync_answers::guards_log, "held deletes answered",
            {{"vault", copy->vault.to_string()}, {"choice", args.choice}, {"files", *answered}});
  co_await sync_answers::follow_with_cycle(*state, *copy);
  co_return copy_status_view(*copy);
}

asio::awaitable<Result<SyncStatusView, ShellError>> sync_answer_folder(SharedState state,
                                                                       sync_args::AnswerFolderArgs args) {
  auto id = parse_vault_id(args.vault);
  if (!id) co_return fail(std::move(id.error()));
  auto record = vault_record(*state, *id);
  if (!record) co_return fail(std::move(record.error()));
  // Holds for all three choices, "stop" included: without a stored path there is no folder to
  // answer for.
  if (!record->local_path) co_return fail(ShellError::bad_request("this vault has no local copy"));
  const std::string old_path = *record->local_path;

  // No open copy is left to read a status from after this, so the answer is a fixed one. The
  // account list sync starts only once the vault has been forgotten without an error.
  if (args.choice == "stop") {
    auto forgotten = co_await forget_vault(state, *id);
    if (!forgotten) co_return fail(std::move(forgotten.error()));
    co_await spawn_account_list_sync(state);
    co_return sync_answers::stopped_status();
  }
  // Both helpers take the record and paths by reference. That works because they are awaited right
  // here, while this coroutine's frame holds the values; started as separate tasks they would need
  // copies. A path given with "download" or "stop" is ignored.
  if (args.choice == "relocate") co_return co_await sync_answers::relocate(state, *record, old_path, args.path);
  if (args.choice == "download") co_return co_await sync_answers::download(state, *record, old_path);
  co_return fail(ShellError::bad_request("unknown choice " + args.choice + ": download, relocate or stop"));
}

namespace {
constexpr CommandRow sync_answer_rows[] = {
    command<&sync_answer_deletes>("sync_answer_deletes"),
    command<&sync_answer_folder>("sync_answer_folder"),
};
}  // namespace

CommandRows sync_answer_command_rows() noexcept { return sync_answer_rows; }

}  // namespace nimbrel::app::commands
