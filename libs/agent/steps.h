#pragma once
// The step channel of a run: every step the person watching it sees, in order, on a bounded
// channel; a run nobody watches has none.
#include <cstddef>
#include <optional>

#include "libs/contracts/chat_step.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/channel.h"

namespace nimbrel::agent {

using ChatStep = contracts::ChatStep;
using StepSender = runtime::ChannelSender<ChatStep>;
using StepReceiver = runtime::ChannelReceiver<ChatStep>;

inline constexpr std::size_t step_channel_capacity = 64;

// Waits for room and queues the step; true when queued. Without a sender, or once the reader
// has gone, the step is dropped and the run goes on as if it had been delivered.
runtime::asio::awaitable<bool> send_step(std::optional<StepSender>& sender, ChatStep step);

}  // namespace nimbrel::agent
