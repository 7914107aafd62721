#pragma once
// Where a copy's background loop publishes the sending end of its event channel for the
// duration of one active phase; the server-event dispatch sends through it. Empty while the
// loop is paused, between phases and in a headless run (no loop), so events are then not
// forwarded. Shared by one launch's dispatch and loop only.
#include <memory>
#include <optional>

#include "libs/syncclient/events/ws_event.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/guarded.h"

namespace nimbrel::app::background {

using EventSender = runtime::ChannelSender<syncclient::events::WsEvent>;
using EventSlot = runtime::Guarded<std::optional<EventSender>>;

// The room of a copy's event channels (socket to dispatch, dispatch to loop): a full channel
// makes its sender wait, so a long cycle slows events down instead of losing them.
inline constexpr std::size_t event_channel_room = 64;

}  // namespace nimbrel::app::background
