#pragma once
// Search for an open copy: its index in the state's table, the follower task that keeps the
// index up to the store's journal, and the per-vault turn that the follower and a search
// share, so that a search right after a write sees it.
#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "libs/search/search_index.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/watch.h"

namespace nimbrel::app {

// Keeps the copy's search index up to the store's journal until `wake` is set or the store's
// change broadcast closes; a burst of changes leads to one catch-up.
runtime::asio::awaitable<void> run_search_catch_up(SharedState state, codec::Ulid vault,
                                                   search::SearchIndexHandle index,
                                                   runtime::WatchReceiver<bool> wake);

// One catch-up of the vault's index to its journal; concurrent callers for one vault share a
// turn.
runtime::asio::awaitable<Result<std::uint64_t, ShellError>> catch_up_vault(AppState& state, codec::Ulid vault,
                                                                           search::SearchIndexHandle index);

void register_search_index(SearchIndexTable& table, const codec::Ulid& vault, search::SearchIndexHandle handle);
void unregister_search_index(SearchIndexTable& table, const codec::Ulid& vault);

}  // namespace nimbrel::app
