#pragma once
// The events socket of an open copy: one WebSocket to the copy's server, kept open for as
// long as the copy is, whose text frames are server events handed in order to the copy's
// event dispatch through a bounded queue (back-pressure, not loss, when dispatch is slow).
//
// Reconnects wait a random time in [d/2, d], d = 1, 2, 4 ... 60 s, so that the copies of
// many devices do not come back at once; d starts again at 1 s only after a connection
// lived 30 s, so a server that accepts and drops at once is not hit every second. A 401
// warns once and is retried (at the 60 s step) only once the copy's token has changed.
// Every opened connection signals `on_connected`: the copy then syncs from its stored
// cursor, so nothing sent while the socket was down is missed.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libs/syncclient/events/ws_event.h"
#include "libs/syncclient/sync_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/task_clock.h"
#include "platform/runtime/watch.h"
#include "platform/ws/client.h"

namespace nimbrel::syncclient::events {

inline constexpr std::string_view events_log = "syncclient::events";

struct EventsSocketInputs {
  std::shared_ptr<ws::Client> client;                       // none: the task ends at once
  std::string server_url;                                   // logged as `base`
  std::function<std::string(std::string_view)> api_base;    // route lookup, asked every attempt
  std::function<std::string()> current_token;               // asked every attempt
  std::optional<codec::Ulid> vault;
  runtime::ChannelSender<WsEvent> events;                   // capacity 64, its only sender
  runtime::WatchReceiver<bool> stop;                        // true (or its sender gone): end
  std::function<void()> on_connected;                       // signals the copy's sync_request
  std::shared_ptr<runtime::TaskClock> clock;
};

// Ends when `stop` turns true (anywhere, dropping an open connection without a Close
// frame), when the queue's receiver is gone (sending Close first when connected), or at
// once without a client.
runtime::asio::awaitable<void> run_events_socket(EventsSocketInputs inputs);

// One attempt: GET {base without trailing "/"}/api/v1/events[?vault=ID] upgraded, with the
// token as bearer. 401 is Unauthorized "events socket refused"; any other answer but 101 is
// Server (status, no code, "events socket: no upgrade"); no answer is Offline.
runtime::asio::awaitable<Result<ws::Connection, SyncError>> open_events_socket(std::optional<codec::Ulid> vault,
                                                                              std::string base, std::string token,
                                                                              std::shared_ptr<ws::Client> client);

// Connect time-out 10 s, HTTP/1.1 only, certificate checks off exactly when `insecure`.
// Fails as Offline "ws client: {}".
Result<std::shared_ptr<ws::Client>, SyncError> build_events_client(bool insecure);

// The events URL of one attempt.
std::string events_url(std::string_view base, const std::optional<codec::Ulid>& vault);

// The wait before the next attempt: uniform in [d/2, d].
runtime::Clock::duration jittered(runtime::Clock::duration d);

}  // namespace nimbrel::syncclient::events
