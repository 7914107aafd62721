#pragma once
// Search for an open copy: its index in the state's table, the follower task that keeps the
// index up to the store's journal, and the per-vault turn that the follower and a search
// share, so that a search right after a write sees it.
#include <chrono>
#include <functional>

#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "app/shell/event_sink.h"
#include "libs/search/catch_up.h"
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
// turn. `observer` hears its progress (search::catch_up_search_index).
runtime::asio::awaitable<Result<std::uint64_t, ShellError>> catch_up_vault(AppState& state, codec::Ulid vault,
                                                                           search::SearchIndexHandle index,
                                                                           search::CatchUpObserver observer = {});

// The journal changes waiting from which the follower's catch-up is said to the front end as
// the vault being indexed: a whole batch, a third of a second of work or more, so that a saved
// page or what one sync usually brings never shows it.
inline constexpr std::uint64_t indexing_said_from = search::catch_up_batch;
// How often the state is said again while a catch-up runs, for a window that began listening
// after its start, when a batch takes long.
inline constexpr std::chrono::milliseconds indexing_said_again{1000};

// One catch-up, `run` given the observer of its progress. When indexing_said_from changes or
// more wait, `events` hears UiEvent::Index: indexing at the start, after each batch and now and
// then in between, and not indexing once it ends, however it ends (done, failed, the copy
// closed, the task torn down).
using CatchUpRun = std::function<runtime::asio::awaitable<Result<std::uint64_t, ShellError>>(search::CatchUpObserver)>;
runtime::asio::awaitable<Result<std::uint64_t, ShellError>> said_catch_up(SharedEventSink events, codec::Ulid vault,
                                                                          CatchUpRun run);

void register_search_index(SearchIndexTable& table, const codec::Ulid& vault, search::SearchIndexHandle handle);
void unregister_search_index(SearchIndexTable& table, const codec::Ulid& vault);

}  // namespace nimbrel::app
