/*
 * Keeps a vault's search index level with its store's journal and tells the front end when that
 * takes long. The follower loop subscribes to store changes, then runs one pass at the start and
 * one per burst of changes; a pass goes down through the logging and announcing wrappers to
 * catch_up_vault, which holds the vault's mutex while the search library works. The mutexes sit in
 * the state's map, so other callers of catch_up_vault queue behind the follower. A failed pass is
 * logged and the loop goes on.
 */
#include "app/vaults/search_follower.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <variant>

#include "app/errors/store_errors.h"
#include "app/shell/ui_event.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"
#include "platform/runtime/select.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app {
namespace {

namespace asio = runtime::asio;

// The map's guard covers just the lookup; the shared pointer keeps the mutex alive for its holder
// afterwards. If the guard cannot be taken, the caller gets a private mutex and shares no turn.
std::shared_ptr<runtime::AsyncMutex> catch_up_lock(AppState& state, const codec::Ulid& vault) {
  auto locks = state.catch_ups.lock();
  if (!locks) return std::make_shared<runtime::AsyncMutex>();
  auto& slot = (**locks)[vault];
  if (!slot) slot = std::make_shared<runtime::AsyncMutex>();
  return slot;
}

}  // namespace

// A handle already registered for the vault is replaced. Nothing changes when the table's lock
// cannot be taken.
void register_search_index(SearchIndexTable& table, const codec::Ulid& vault, search::SearchIndexHandle handle) {
  auto lock = table.write();
  if (!lock) return;
  (**lock)[vault] = std::move(handle);
}

void unregister_search_index(SearchIndexTable& table, const codec::Ulid& vault) {
  auto lock = table.write();
  if (!lock) return;
  (*lock)->erase(vault);
}

asio::awaitable<Result<std::uint64_t, ShellError>> catch_up_vault(AppState& state, codec::Ulid vault,
                                                                  search::SearchIndexHandle index,
                                                                  search::CatchUpObserver observer) {
  // Declared before the turn so that the mutex outlives it; the turn is then held across the await
  // below, until the coroutine ends.
  const auto lock = catch_up_lock(state, vault);
  auto turn = co_await lock->lock();
  if (!turn) co_return fail(ShellError::internal("search catch-up cancelled"));
  auto pending =
      search::catch_up_search_index(*state.blocking, std::move(index), *state.stores, vault, std::move(observer));
  auto reached = co_await std::move(pending);
  if (!reached) co_return fail(from_search_error(std::move(reached.error())));
  co_return *reached;
}

namespace {

// What the front end is told of one catch-up. Shared by the catch-up's observer, its caller
// and the task that says it again, so that the end is said once whoever lets go last.
class IndexingSaid : public std::enable_shared_from_this<IndexingSaid> {
 public:
  IndexingSaid(SharedEventSink events, codec::Ulid vault, asio::any_io_executor executor)
      : events_(std::move(events)), vault_(vault), executor_(std::move(executor)) {}
  IndexingSaid(const IndexingSaid&) = delete;
  IndexingSaid& operator=(const IndexingSaid&) = delete;
  // Covers a catch-up whose coroutine is destroyed midway, where the explicit end() is not
  // reached.
  ~IndexingSaid() { end(); }

  void step(const search::CatchUpProgress& p) {
    std::lock_guard lock(mutex_);
    if (ended_ || !events_) return;
    if (!said_) {
      // The first comparison guards the unsigned subtraction: from 10 with latest 8 would wrap to
      // a huge backlog. Short backlogs stay silent, and end() then says nothing either.
      if (p.latest < p.from || p.latest - p.from < indexing_said_from) return;
      said_ = true;
      from_ = p.from;
      // The repeating task gets a weak pointer; a strong one would keep the object alive and put
      // off the end said by its destructor.
      again_ = runtime::spawn_task(executor_, say_again(weak_from_this()));
    }
    // Counted from where the first announced step began: from 100, latest 400, reached 250 gives
    // 150 of 300. The total is raised to the done count if the pass runs beyond latest.
    done_ = p.reached > from_ ? p.reached - from_ : 0;
    of_ = std::max(p.latest > from_ ? p.latest - from_ : 0, done_);
    emit_locked(true);
  }

  // False once the end has been said.
  bool again() {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    emit_locked(true);
    return true;
  }

  void end() {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    // Set under the same mutex as the emits, so no repeat can say "indexing" after the end.
    ended_ = true;
    if (!said_) return;
    emit_locked(false);
    if (again_) again_->abort();
  }

 private:
  static asio::awaitable<void> say_again(std::weak_ptr<IndexingSaid> said) {
    for (;;) {
      if (auto slept = co_await runtime::sleep_for(indexing_said_again); !slept) co_return;
      // The strong reference lasts for one turn of the loop and is not held through the sleep.
      const auto kept = said.lock();
      if (!kept || !kept->again()) co_return;
    }
  }

  // Call with mutex_ held and said_ true; said_ is set only when there is a sink, so the
  // dereference holds.
  void emit_locked(bool indexing) {
    emit_ui_event(*events_, UiEvent{UiEvent::Index{vault_, indexing, done_, of_}});
  }

  std::mutex mutex_;
  const SharedEventSink events_;
  const codec::Ulid vault_;
  const asio::any_io_executor executor_;
  bool said_ = false;
  bool ended_ = false;
  std::uint64_t from_ = 0, done_ = 0, of_ = 0;
  std::optional<runtime::TaskHandle<void>> again_;
};

}  // namespace

asio::awaitable<Result<std::uint64_t, ShellError>> said_catch_up(SharedEventSink events, codec::Ulid vault,
                                                                 CatchUpRun run) {
  auto said = std::make_shared<IndexingSaid>(std::move(events), vault, co_await asio::this_coro::executor);
  auto pending = run([said](const search::CatchUpProgress& p) { said->step(p); });
  auto reached = co_await std::move(pending);
  // Said here because a copy of the observer may still hold the object; a later end() does
  // nothing.
  said->end();
  co_return reached;
}

namespace {

asio::awaitable<void> logged_catch_up(AppState& state, codec::Ulid vault, search::SearchIndexHandle index) {
  // The pointer stays good because the follower's frame owns a SharedState while it awaits this
  // pass.
  AppState* raw = &state;
  auto run = [raw, vault, index = std::move(index)](search::CatchUpObserver observer) {
    return catch_up_vault(*raw, vault, index, std::move(observer));
  };
  auto reached = co_await said_catch_up(state.events, vault, std::move(run));
  if (!reached) {
    const std::string id = vault.to_string();
    log::warn(search::journal_log_target, "search catch-up failed", {{"vault", id}, {"error", reached.error().message()}});
  }
}

}  // namespace

asio::awaitable<void> run_search_catch_up(SharedState state, codec::Ulid vault, search::SearchIndexHandle index,
                                          runtime::WatchReceiver<bool> wake) {
  // Taken before the first catch-up, so that a change made while it runs wakes the loop.
  auto changes = state->stores->subscribe(vault);
  const auto woken = [](bool set) { return set; };
  if (wake.get()) co_return;
  co_await logged_catch_up(*state, vault, index);
  for (;;) {
    auto next = co_await runtime::select(runtime::source::until(wake, woken),
                                         runtime::source::receive(changes));
    if (!next || next->index() == 0) co_return;
    const auto& message = std::get<1>(*next);
    // A lagged receiver falls through to a catch-up: the lost messages do not matter, since the
    // journal holds the changes.
    if (!message && message.error().kind == runtime::BroadcastError::Kind::closed) co_return;
    // The journal is read by the catch-up itself: whatever else waits is only drained.
    for (;;) {
      auto more = changes.try_receive();
      // Lagged means more may wait, so draining goes on; empty or closed ends it. Five queued
      // changes thus cost one pass.
      if (!more && more.error().kind != runtime::BroadcastError::Kind::lagged) break;
    }
    if (wake.get()) co_return;
    co_await logged_catch_up(*state, vault, index);
  }
}

}  // namespace nimbrel::app
