#include "app/sync/copy_sync.h"

#include "app/settings/data_paths.h"
#include "app/sync/sync_status.h"
#include "app/vaults/device_session.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_lookup.h"
#include "libs/syncclient/client/conflict_copy.h"
#include "libs/syncclient/client/held_deletes.h"
#include "libs/syncclient/client/wipe.h"
#include "libs/syncclient/http/http_vault_api.h"

namespace nimbrel::app {
namespace {

namespace asio = runtime::asio;
using syncclient::SyncClient;

bool opens_view_only(const VaultRecord& record) {
  const auto membership = read_membership(record.summary);
  return membership && membership->role == VaultRole::view;
}

// The engine of a copy whose store is open: server interface, sync state, the status it
// starts with and the held part of it.
asio::awaitable<Result<std::shared_ptr<CopySync>, ShellError>> open_engine(
    SharedState state, VaultRecord record, ServerRecord server, std::shared_ptr<DeviceSession> session,
    std::shared_ptr<syncclient::SyncState> at_hand) {
  syncclient::CopyIdentity identity;
  identity.vault = record.id;
  identity.root = *record.local_path;
  identity.sync_db = sync_db_path(state->data_dir, record.id);
  identity.device_name = device_name(*state);
  // Without a device id of its own the copy signs its changes with one that lives as long as it.
  identity.device_id = server.device_id.value_or(codec::Ulid::generate());
  identity.read_only = opens_view_only(record);

  auto api = syncclient::HttpVaultApi::create(state->http, server.url, record.id, session);
  if (session->routes) {
    api->set_route([routes = session->routes](const std::string& base) { return routes(base); });
  }

  // No co_await inside a conditional expression: the co_await rule of docs/architecture.md.
  std::optional<syncclient::SyncState> held;
  if (at_hand) {
    held.emplace(std::move(*at_hand));
  } else {
    auto fresh = co_await syncclient::SyncState::open(*state->blocking, identity.sync_db);
    if (!fresh) co_return fail(ShellError::from_sync_error(fresh.error()));
    held.emplace(std::move(*fresh));
  }
  syncclient::SyncState& opened = *held;
  auto applied = co_await opened.load_applied_rev();
  if (!applied) co_return fail(ShellError::from_sync_error(applied.error()));
  auto conflicts = co_await opened.list_conflicts();
  if (!conflicts) co_return fail(ShellError::from_sync_error(conflicts.error()));

  syncclient::SyncStatus status;
  status.applied_rev = *applied;
  status.conflicts = conflicts->size();
  status.conflict_copies = syncclient::shown_conflict_copies(*conflicts);
  status.read_only = identity.read_only;
  status.state = conflicts->empty() ? syncclient::CopyState::synced : syncclient::CopyState::conflict;
  auto client = std::make_shared<SyncClient>(syncclient::SyncClientParts{.identity = std::move(identity),
                                                                         .api = std::move(api),
                                                                         .state = std::move(opened),
                                                                         .store = state->stores,
                                                                         .pool = state->blocking,
                                                                         .status = std::move(status)});
  co_await syncclient::held_summary(*client);
  // A status that cannot be read from the records is not known to be synced.
  if (auto loaded = co_await syncclient::load_recorded_status(*client, state->copy_open.count_unpushed); !loaded) {
    client->update_status([](syncclient::SyncStatus& s) {
      if (s.state == syncclient::CopyState::synced) s.state = syncclient::CopyState::offline;
    });
  }
  co_return std::make_shared<CopySync>(CopySync{std::move(client)});
}

asio::awaitable<Result<void, ShellError>> first_cycle(SharedState state, std::shared_ptr<OpenCopy> copy) {
  if (!copy->sync) co_return Result<void, ShellError>{};
  if (!state->headless) {
    // The copy's loop runs it; a loop busy at this moment finds the stored request.
    copy->sync->client->sync_request.notify_one();
    co_return Result<void, ShellError>{};
  }
  // The cycle logs its own outcome and the status shows it.
  auto cycle = co_await syncclient::run_sync_cycle(*copy->sync->client);
  if (!cycle) co_return fail(ShellError::from_sync_error(cycle.error()));
  co_return Result<void, ShellError>{};
}

asio::awaitable<Result<void, ShellError>> wipe_copy(SharedState state, std::shared_ptr<OpenCopy> copy) {
  if (!copy->sync) co_return Result<void, ShellError>{};
  auto wiped = co_await syncclient::wipe_local_copy(*copy->sync->client, trash_dir(state->data_dir));
  if (!wiped) co_return fail(ShellError::from_sync_error(wiped.error()));
  co_return Result<void, ShellError>{};
}

std::optional<nlohmann::json> last_status(const OpenCopy& copy) {
  if (!copy.sync) return std::nullopt;
  return sync_status_value(copy.sync->client->status(), false);
}

}  // namespace

CopySyncHooks engine_sync_hooks() {
  auto open_sync = [](SharedState state, const VaultRecord& record, const ServerRecord& server,
                      std::shared_ptr<DeviceSession> session, std::shared_ptr<syncclient::SyncState> at_hand) {
    return open_engine(std::move(state), record, server, std::move(session), std::move(at_hand));
  };
  return {.open_sync = open_sync, .first_cycle = first_cycle, .wipe_local_copy = wipe_copy, .sync_status = last_status};
}

}  // namespace nimbrel::app
