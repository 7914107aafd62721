#pragma once
// A copy's server-event dispatch: every event its events socket hands over goes to the front
// end (all but chat), starts a message notification (notify) or a group change (mls), and is
// forwarded to the copy's background loop through the event slot.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/background/background_slots.h"
#include "app/background/event_slot.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/channel.h"

namespace nimbrel::app::background {

// The most events taken from the socket's queue at one wake, handled in order before the
// next take: a burst costs one wake, not one per frame.
inline constexpr std::size_t events_per_wake = event_channel_room;
// How many message ids the duplicate check remembers.
inline constexpr std::size_t recent_message_ids_kept = 256;
// The random wait before a group change: whole milliseconds in [200, 1500].
inline constexpr std::chrono::milliseconds group_change_delay_min{200};
inline constexpr std::chrono::milliseconds group_change_delay_max{1500};

// Ends when the socket task has ended (the channel closed). `server` is the server URL of the
// copy whose socket delivers the events: a vault that an event names counts as open only
// where its open copy is on that same server, so one server cannot reach another's copies.
// `slots` are the messaging steps the events start; an empty one is skipped.
runtime::asio::awaitable<void> dispatch_server_events(runtime::ChannelReceiver<syncclient::events::WsEvent> events,
                                                      std::shared_ptr<AppState> state, std::shared_ptr<EventSlot> slot,
                                                      std::string server, BackgroundSlots slots);

}  // namespace nimbrel::app::background
