#pragma once
// Server events: what a server tells its clients through the events WebSocket, one JSON
// object a frame, tagged by "type" (the assistant's turn steps inside a `chat` event are
// libs/contracts/chat_step.h). A frame reads as an object (tag anywhere among the keys) or
// as an array (tag first); the first failure is the one reason given.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "libs/contracts/change.h"
#include "libs/contracts/chat_step.h"
#include "libs/contracts/usage.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/json/error.h"

namespace nimbrel::json {
class Reader;
}

namespace nimbrel::syncclient::events {

using contracts::Usage;

using contracts::ChatStep;
using contracts::JobStatus;

enum class TunnelState : std::uint8_t { up, down };
enum class VaultEventKind : std::uint8_t { detached, removed, wipe };
enum class AccessEventKind : std::uint8_t { revoked, changed };
enum class MessageChange : std::uint8_t { created, edit, deleted };  // "new", "edit", "delete"
enum class ConversationChange : std::uint8_t { created, renamed, members, removed };
enum class NotifyKind : std::uint8_t { direct, mention, message };
enum class MlsPending : std::uint8_t { add, remove };

struct WsEvent {
  struct Change {
    codec::Ulid vault;
    contracts::Change change;
    friend bool operator==(const Change&, const Change&) = default;
  };
  struct Job {
    codec::Ulid vault;
    codec::Ulid run;
    std::string name;
    JobStatus status = JobStatus::queued;
    friend bool operator==(const Job&, const Job&) = default;
  };
  struct Chat {
    codec::Ulid conversation;
    ChatStep step;
    friend bool operator==(const Chat&, const Chat&) = default;
  };
  struct Tunnel {
    std::string peer;
    TunnelState state = TunnelState::up;
    friend bool operator==(const Tunnel&, const Tunnel&) = default;
  };
  struct Vault {
    codec::Ulid vault;
    VaultEventKind event = VaultEventKind::detached;
    friend bool operator==(const Vault&, const Vault&) = default;
  };
  struct Access {
    codec::Ulid vault;
    AccessEventKind event = AccessEventKind::revoked;
    friend bool operator==(const Access&, const Access&) = default;
  };
  struct Message {
    codec::Ulid vault;
    codec::Ulid conversation;
    codec::Ulid id;
    MessageChange change = MessageChange::created;
    friend bool operator==(const Message&, const Message&) = default;
  };
  struct Conversation {
    codec::Ulid vault;
    codec::Ulid conversation;
    ConversationChange change = ConversationChange::created;
    friend bool operator==(const Conversation&, const Conversation&) = default;
  };
  struct Read {
    codec::Ulid conversation;
    codec::Ulid up_to;
    friend bool operator==(const Read&, const Read&) = default;
  };
  struct Notify {
    codec::Ulid vault;
    codec::Ulid conversation;
    codec::Ulid message;
    std::string sender;
    std::string sender_name;
    NotifyKind kind = NotifyKind::direct;
    std::string at;  // as the server wrote it
    std::optional<std::string> ciphertext;
    friend bool operator==(const Notify&, const Notify&) = default;
  };
  struct Mls {
    codec::Ulid vault;
    codec::Ulid conversation;
    MlsPending pending = MlsPending::add;
    friend bool operator==(const Mls&, const Mls&) = default;
  };
  struct Ping {
    friend bool operator==(const Ping&, const Ping&) = default;
  };
  // In the order of the kinds' listing in failures.
  std::variant<Change, Job, Chat, Tunnel, Vault, Access, Message, Conversation, Read, Notify, Mls, Ping>
      kind;

  // The text of one frame. Failures of the frame's own reading (syntax, the top level, the
  // "type" key) carry a position; those of the kind's fields do not.
  static Result<WsEvent, json::Error> read_text(std::string_view text);
  static Result<WsEvent, std::string> deserialize(std::string_view text);
  // The payload the front end gets: tagged by "type", keys in byte order, identifiers as
  // upper-case ULID text, absent optional fields left out.
  nlohmann::json serialize() const;
  friend bool operator==(const WsEvent&, const WsEvent&) = default;
};

}  // namespace nimbrel::syncclient::events
