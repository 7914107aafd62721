/*
 * Runs one delayed catch-up of a conversation's group and logs how it ended. After the sleep the
 * pair leaves the pending set, and change_group syncs while holding the account's engine. The
 * engine's commit_refused flag carries the news of a refused commit from the sync to change_group,
 * so it is read and reset under that same hold. If the device still waits to be added, its key
 * packages are topped up afterwards.
 */
#include "app/messages/group_changes.h"

#include "app/messages/engine_table.h"
#include "app/messages/engine_transport.h"
#include "app/messages/held_engine.h"
#include "app/messages/key_packages.h"
#include "libs/e2e/conversation_sync.h"
#include "platform/log/log.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app::messages {
namespace {

constexpr std::string_view log_target = "nimbrel_lib::mls";

runtime::asio::awaitable<Result<std::string, ShellError>> change_group(SharedState state, const std::string& server,
                                                                       const std::string& vault,
                                                                       const std::string& conversation) {
  auto held = co_await hold_engine(state, server);
  if (!held) co_return fail(std::move(held.error()));
  AppEngineTransport transport(server, state);
  e2e::E2eEngine& e = **held;
  // Cleared first, so that a refusal left by an earlier operation is not taken for one of this
  // sync.
  e.commit_refused = false;
  auto standing = co_await e2e::sync_conversation(e, transport, vault, conversation, true);
  if (!standing) co_return fail(ShellError::from_e2e_error(standing.error()));
  // A refused commit leads to one more sync with the last argument false. Only its failure is
  // looked at; otherwise the answer is "Raced", whatever outcome it reports.
  if (e.commit_refused) {
    e.commit_refused = false;
    auto again = co_await e2e::sync_conversation(e, transport, vault, conversation, false);
    if (!again) co_return fail(ShellError::from_e2e_error(again.error()));
    co_return std::string("Raced");
  }
  switch (*standing) {
    case e2e::SyncOutcome::up_to_date:
      co_return std::string("Done");
    case e2e::SyncOutcome::awaiting_welcome:
      co_return std::string("NotReady(Waiting)");
    case e2e::SyncOutcome::not_in_group:
      break;
  }
  co_return std::string("NotReady(Removed)");
}

}  // namespace

runtime::asio::awaitable<void> run_background_group_change(std::string server, std::string vault,
                                                           std::string conversation, SharedState state,
                                                           std::chrono::milliseconds delay) {
  (void)co_await runtime::sleep_for(delay);
  {
    // Erased before the sync, so a change that arrives while the sync runs does not find the pair
    // still pending. The block releases this lock before the long work, and a failed lock does not
    // stop the sync.
    auto pending = state->messaging.pending_group_changes.lock();
    if (pending) (*pending)->erase({server, conversation});
  }
  // The engine's hold ends when change_group returns. It must, because top_up_key_packages takes
  // the same lock itself and would otherwise wait for its own caller.
  auto done = co_await change_group(state, server, vault, conversation);
  // A device waiting to be added can be added only from its key packages: one that never
  // listed its conversations has none on the server, and every message sent meanwhile is
  // sealed for a group it is not in.
  if (done && *done == "NotReady(Waiting)") co_await top_up_key_packages(state, server);
  if (done) {
    log::debug(log_target, "background group change", {{"conversation", conversation}, {"done", *done}});
  } else {
    log::debug(log_target, "background group change failed",
               {{"conversation", conversation}, {"error", done.error().message()}});
  }
}

}  // namespace nimbrel::app::messages
