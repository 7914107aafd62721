#pragma once
// What is unread in each conversation a server lists without a count of its own: the messages
// after the reader's mark that others sent. Each conversation's stream is fetched first, so
// that the messages that came while the program was closed count as those that came while it
// ran: a room this device never saw counts as one it knows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "libs/e2e/message_records.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

// The messages of `newest_first` after `read_up_to` (none read: all) that `me` did not send,
// that read on this device and that are no notice of the conversation's own.
std::uint64_t unread_in(const std::vector<e2e::LocalMessage>& newest_first, const std::optional<std::string>& read_up_to,
                        std::string_view me);

// Sets "unread" on each conversation of `list` (the server's answer) that has none. Never
// fails: a conversation whose stream cannot be fetched counts what this device holds, and
// without the account's engine nothing is counted.
runtime::asio::awaitable<void> count_unread(SharedState state, std::string server, std::string vault,
                                            nlohmann::json& list);

}  // namespace nimbrel::app::messages
