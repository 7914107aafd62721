#pragma once
// Waiting for the first of several sources.
//
// select() first tries every source without waiting, in an order that starts
// at a randomly chosen source on every round, so a busy source cannot starve
// the others; the first that has something is taken and answered as the
// alternative of its position. When none has anything, it waits until one
// may have (taking nothing while it waits, so the sources that do not win
// lose nothing) and tries again.
//
// Sources are small views over the runtime's primitives (see namespace
// source); they must outlive the select. The waits run on a strand: the
// caller's, or a new one of its executor.
#include <concepts>
#include <cstddef>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/broadcast.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/timeout.h"
#include "platform/runtime/wait_error.h"
#include "platform/runtime/watch.h"

namespace nimbrel::runtime {

// try_take() takes what is there without waiting; ready() completes when
// try_take() may find something (or the wait is cancelled) and takes nothing.
template <class S>
concept SelectSource = requires(S& s) {
  typename S::value_type;
  { s.try_take() } -> std::same_as<std::optional<typename S::value_type>>;
  { s.ready() } -> std::same_as<asio::awaitable<void>>;
};

namespace source {

// Completes only when cancelled.
asio::awaitable<void> wait_until_cancelled();

// A value of the channel, or WaitError::closed once every sender is gone.
template <class T>
struct ChannelReceive {
  using value_type = Result<T, WaitError>;
  ChannelReceiver<T>* receiver;
  std::optional<value_type> try_take() {
    auto got = receiver->try_receive();
    if (got) return value_type(std::move(*got));
    if (got.error() == TryRecvError::empty) return std::nullopt;
    return value_type(fail(WaitError::closed));
  }
  asio::awaitable<void> ready() { return receiver->wait_ready(); }
};

// A value of the broadcast, or its lagged or closed answer.
template <class T>
struct BroadcastReceive {
  using value_type = Result<T, BroadcastError>;
  BroadcastReceiver<T>* receiver;
  std::optional<value_type> try_take() {
    auto got = receiver->try_receive();
    if (!got && got.error().kind == BroadcastError::Kind::empty) return std::nullopt;
    return got;
  }
  asio::awaitable<void> ready() { return receiver->wait_ready(); }
};

// The notify's stored permit.
struct Notified {
  using value_type = std::monostate;
  Notify* notify;
  std::optional<value_type> try_take() {
    if (notify->try_notified()) return value_type{};
    return std::nullopt;
  }
  asio::awaitable<void> ready() { return notify->wait_ready(); }
};

// A value of the watch cell not seen yet (now marked seen), or WaitError::closed.
template <class T>
struct WatchChanged {
  using value_type = Result<void, WaitError>;
  WatchReceiver<T>* receiver;
  std::optional<value_type> try_take() {
    // Once closed nothing changes any more, so closed is read first.
    const bool closed = receiver->is_closed();
    if (receiver->has_changed()) {
      receiver->get_and_update();
      return std::optional<value_type>(std::in_place);
    }
    if (closed) return value_type(fail(WaitError::closed));
    return std::nullopt;
  }
  asio::awaitable<void> ready() { return receiver->wait_ready(); }
};

// What a watch source does once its sender is gone and the value can no longer change.
enum class IfClosed {
  answer,  // answer WaitError::closed
  never,   // never become ready (callers that treat a gone writer as "keep waiting")
};

// The watch cell's value once it satisfies the predicate (at once when it
// already does); when the cell is closed and the value does not satisfy it,
// WaitError::closed or never, as chosen.
template <class T, class Pred>
struct WatchUntil {
  using value_type = Result<T, WaitError>;
  WatchReceiver<T>* receiver;
  Pred pred;
  IfClosed if_closed;
  std::optional<value_type> try_take() {
    for (;;) {
      T value = receiver->get_and_update();
      if (pred(std::as_const(value))) return value_type(std::move(value));
      if (!receiver->is_closed()) return std::nullopt;
      if (receiver->has_changed()) continue;
      if (if_closed == IfClosed::never) return std::nullopt;
      return value_type(fail(WaitError::closed));
    }
  }
  asio::awaitable<void> ready() {
    if (if_closed == IfClosed::never && receiver->is_closed() && !receiver->has_changed()) {
      return wait_until_cancelled();
    }
    return receiver->wait_ready();
  }
};

// Ready once the time has come; never when there is no time.
struct Deadline {
  using value_type = std::monostate;
  std::optional<Clock::time_point> when;
  std::optional<value_type> try_take() const {
    if (when && Clock::now() >= *when) return value_type{};
    return std::nullopt;
  }
  asio::awaitable<void> ready() const;
};

template <class T>
ChannelReceive<T> receive(ChannelReceiver<T>& receiver) {
  return {&receiver};
}
template <class T>
BroadcastReceive<T> receive(BroadcastReceiver<T>& receiver) {
  return {&receiver};
}
inline Notified notified(Notify& notify) { return {&notify}; }
template <class T>
WatchChanged<T> changed(WatchReceiver<T>& receiver) {
  return {&receiver};
}
template <class T, class Pred>
WatchUntil<T, Pred> until(WatchReceiver<T>& receiver, Pred pred,
                          IfClosed if_closed = IfClosed::answer) {
  return {&receiver, std::move(pred), if_closed};
}
inline Deadline at(std::optional<Clock::time_point> when) { return {when}; }

}  // namespace source

namespace detail {
std::size_t random_index(std::size_t count);

template <class V, class Tuple, std::size_t... I>
std::optional<V> try_source(Tuple& sources, std::size_t index, std::index_sequence<I...>) {
  std::optional<V> taken;
  (
      [&] {
        if (index != I) return;
        if (auto got = std::get<I>(sources).try_take()) {
          taken.emplace(std::in_place_index<I>, std::move(*got));
        }
      }(),
      ...);
  return taken;
}

// `first` is the source tried first; none picks one at random on every round.
template <SelectSource... S>
asio::awaitable<Result<std::variant<typename S::value_type...>, WaitError>> select_rounds(
    std::optional<std::size_t> first, S... sources) {
  static_assert(sizeof...(S) > 0, "select needs a source");
  using Selected = std::variant<typename S::value_type...>;
  constexpr std::size_t count = sizeof...(S);
  const auto executor = co_await asio::this_coro::executor;
  if (!is_strand(executor)) {
    auto on_strand = on_new_strand(executor, select_rounds(first, std::move(sources)...));
    co_return co_await std::move(on_strand);
  }
  std::tuple<S...> all(std::move(sources)...);
  for (;;) {
    const std::size_t start = first ? *first % count : random_index(count);
    for (std::size_t k = 0; k < count; ++k) {
      auto taken =
          try_source<Selected>(all, (start + k) % count, std::index_sequence_for<S...>{});
      if (taken) co_return std::move(*taken);
    }
    // Named: the co_await rule of docs/architecture.md.
    auto until_one_is_ready = [&executor](auto&... each) {
      return asio::experimental::make_parallel_group(
                 asio::co_spawn(executor, each.ready(), asio::deferred)...)
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    };
    co_await std::apply(until_one_is_ready, all);
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return fail(WaitError::cancelled);
  }
}
}  // namespace detail

// Fails only with WaitError::cancelled.
template <SelectSource... S>
asio::awaitable<Result<std::variant<typename S::value_type...>, WaitError>> select(S... sources) {
  return detail::select_rounds(std::nullopt, std::move(sources)...);
}

// select() with a fixed first source in every round, for callers that need a
// fixed order of preference.
template <SelectSource... S>
asio::awaitable<Result<std::variant<typename S::value_type...>, WaitError>> select_from(
    std::size_t first, S... sources) {
  return detail::select_rounds(first, std::move(sources)...);
}

}  // namespace nimbrel::runtime
