#pragma once
// Sending one encrypted message or edit of a conversation: catch the group up, read the
// people for the mentions, encrypt, save the state, send. A conflict (the group moved on
// meanwhile) starts the next attempt, up to four in all with no pause; the fourth conflict is
// the answer. The caller holds the engine for the whole send.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/e2e/e2e_engine.h"
#include "libs/e2e/engine_transport.h"

namespace nimbrel::e2e {

inline constexpr std::uint32_t send_attempts = 4;

enum class SendKind : std::uint8_t {
  post = 0,  // POST {conv} with "clientId"
  edit = 1,  // PATCH {conv}/{message}
};

struct SendRequest {
  SendKind kind = SendKind::post;
  std::string vault;         // canonical ids
  std::string conversation;
  std::string path;          // where the ciphertext goes
  Body body;                 // serialised as it is (an edit carries `edits`)
  std::optional<std::string> client_id;  // posts only
  // Asked after each catch-up, before anything is sealed: false ends the send there (an edit
  // of a message that is not, or no longer, one this device may edit).
  std::function<bool(E2eEngine&)> proceed;
};

struct SentMessage {
  nlohmann::json answer;              // the server's, unread
  std::vector<std::string> mentions;  // the people of the conversation the text names
};

// A device still waiting for its Welcome or removed from the group sends nothing: for a post
// conflict "this device is waiting to be added…" or not_member(conversation); for an edit
// conflict "this device is not in the conversation's encryption group". None when `proceed`
// stopped it: nothing was sent.
runtime::asio::awaitable<Result<std::optional<SentMessage>, E2eError>> send_message(E2eEngine& engine,
                                                                                    EngineTransport& transport,
                                                                                    SendRequest request);

}  // namespace nimbrel::e2e
