#include "libs/syncclient/events/ws_event.h"

#include <array>
#include <type_traits>
#include <utility>

#include "libs/contracts/wire_records.h"
#include "platform/json/record.h"
#include "platform/json/tagged.h"

namespace nimbrel::syncclient::events {

namespace {

// Converts between identifier text and Ulid in both directions: the call operator parses and
// format writes. A parse error is turned into its message text, because string_then takes a reason
// as a string.
struct IdFromText {
  Result<codec::Ulid, std::string> operator()(std::string text) const {
    auto id = codec::Ulid::parse(text);
    if (!id) return fail(std::string(codec::message(id.error())));
    return *id;
  }
  std::string format(const codec::Ulid& id) const { return id.to_string(); }
};
constexpr auto as_id = json::string_then(IdFromText{});

// The names stand in the same order as the alternatives of WsEvent::kind, so "change" at index 0
// belongs to Change and "ping" at index 11 to Ping. A new kind needs its name here and its
// alternative in the variant at the same position.
constexpr std::array<std::string_view, 12> event_kinds{
    "change", "job", "chat", "tunnel", "vault", "access", "message", "conversation", "read", "notify", "mls", "ping"};
// Shared by the one-pass read, the two-pass read and the writer, so all three agree on the tag key
// and the kind names.
constexpr json::Tagging event_tagging{"type", "WsEvent", event_kinds};

// Has only an encode side. Reading goes through read_text, which needs special handling for
// Change.
struct WsEventCodec {
  void encode(const WsEvent& event, json::Output& out) const { json::write_tagged(out, event_tagging, event.kind); }
};

// Change has no empty state (an origin is always someone's): the event is read into this.
struct WireChangeEvent {
  codec::Ulid vault;
  // Starts empty so that the struct can be default-constructed before its fields are read.
  // ChangeSlot fills it.
  std::optional<contracts::Change> change;
};
// Wraps the ordinary change decoder so its result fits the optional member. Success yields a
// filled optional and failure passes the decoder's error on, so an empty optional never comes out
// as a success.
struct ChangeSlot {
  Result<std::optional<contracts::Change>, json::Error> decode(json::Reader& reader) const {
    auto change = contracts::as_change.decode(reader);
    if (!change) return fail(change.error());
    return std::optional<contracts::Change>(std::move(*change));
  }
};

constexpr auto json_record(json::tag_t<WireChangeEvent>) {
  // Uses the same record name and keys as the written WsEvent::Change record further down. A key
  // renamed in one has to be renamed in the other, or written events no longer read back.
  return json::variant_record("WsEvent::Change", json::required("vault", &WireChangeEvent::vault, as_id),
                              json::required("change", &WireChangeEvent::change, ChangeSlot{}));
}

// The change as the front end sees it.
struct ChangeWriter {
  // Writes the finished JSON value from change_json, so the output form is decided there and not
  // by as_change, which serves reading.
  void encode(const contracts::Change& change, json::Output& out) const { out.value(contracts::change_json(change)); }
};

}  // namespace

// ---- Enumerations ----

constexpr std::array<std::string_view, 2> tunnel_state_names{"up", "down"};
// Names are listed in enumerator order: "up" for TunnelState::up, then "down". The same holds for
// the enumerations that follow, so reordering an enum means reordering its array.
constexpr auto json_enum(json::tag_t<TunnelState>) { return json::enumeration<TunnelState>(tunnel_state_names); }
constexpr std::array<std::string_view, 3> vault_event_names{"detached", "removed", "wipe"};
constexpr auto json_enum(json::tag_t<VaultEventKind>) {
  return json::enumeration<VaultEventKind>(vault_event_names);
}
constexpr std::array<std::string_view, 2> access_event_names{"revoked", "changed"};
constexpr auto json_enum(json::tag_t<AccessEventKind>) {
  return json::enumeration<AccessEventKind>(access_event_names);
}
// The wire words differ from the enumerators here: created is "new" and deleted is "delete".
// Position links them, not spelling.
constexpr std::array<std::string_view, 3> message_change_names{"new", "edit", "delete"};
constexpr auto json_enum(json::tag_t<MessageChange>) {
  return json::enumeration<MessageChange>(message_change_names);
}
constexpr std::array<std::string_view, 4> conversation_change_names{"created", "renamed", "members", "removed"};
constexpr auto json_enum(json::tag_t<ConversationChange>) {
  return json::enumeration<ConversationChange>(conversation_change_names);
}
constexpr std::array<std::string_view, 3> notify_kind_names{"direct", "mention", "message"};
constexpr auto json_enum(json::tag_t<NotifyKind>) { return json::enumeration<NotifyKind>(notify_kind_names); }
constexpr std::array<std::string_view, 2> mls_pending_names{"add", "remove"};
constexpr auto json_enum(json::tag_t<MlsPending>) { return json::enumeration<MlsPending>(mls_pending_names); }

// ---- Events ----

// Written only: the event is read as WireChangeEvent.
constexpr auto json_record(json::tag_t<WsEvent::Change>) {
  return json::variant_record("WsEvent::Change", json::required("vault", &WsEvent::Change::vault, as_id),
                              json::required("change", &WsEvent::Change::change, ChangeWriter{}));
}
constexpr auto json_record(json::tag_t<WsEvent::Job>) {
  // Identifiers name as_id explicitly, while name and status name no codec and rely on the default
  // for their member types.
  return json::variant_record("WsEvent::Job", json::required("vault", &WsEvent::Job::vault, as_id),
                              json::required("run", &WsEvent::Job::run, as_id),
                              json::required("name", &WsEvent::Job::name),
                              json::required("status", &WsEvent::Job::status));
}
constexpr auto json_record(json::tag_t<WsEvent::Chat>) {
  // The step is a structure of its own, so its reading and writing are handed to the codec in
  // contracts.
  return json::variant_record("WsEvent::Chat",
                              json::required("conversation", &WsEvent::Chat::conversation, as_id),
                              json::required("step", &WsEvent::Chat::step, contracts::as_chat_step));
}
constexpr auto json_record(json::tag_t<WsEvent::Tunnel>) {
  return json::variant_record("WsEvent::Tunnel", json::required("peer", &WsEvent::Tunnel::peer),
                              json::required("state", &WsEvent::Tunnel::state));
}
constexpr auto json_record(json::tag_t<WsEvent::Vault>) {
  return json::variant_record("WsEvent::Vault", json::required("vault", &WsEvent::Vault::vault, as_id),
                              json::required("event", &WsEvent::Vault::event));
}
constexpr auto json_record(json::tag_t<WsEvent::Access>) {
  return json::variant_record("WsEvent::Access", json::required("vault", &WsEvent::Access::vault, as_id),
                              json::required("event", &WsEvent::Access::event));
}
constexpr auto json_record(json::tag_t<WsEvent::Message>) {
  return json::variant_record("WsEvent::Message", json::required("vault", &WsEvent::Message::vault, as_id),
                              json::required("conversation", &WsEvent::Message::conversation, as_id),
                              json::required("id", &WsEvent::Message::id, as_id),
                              json::required("change", &WsEvent::Message::change));
}
constexpr auto json_record(json::tag_t<WsEvent::Conversation>) {
  return json::variant_record("WsEvent::Conversation",
                              json::required("vault", &WsEvent::Conversation::vault, as_id),
                              json::required("conversation", &WsEvent::Conversation::conversation, as_id),
                              json::required("change", &WsEvent::Conversation::change));
}
constexpr auto json_record(json::tag_t<WsEvent::Read>) {
  // The JSON key is "upTo" although the member is up_to. The string is the wire contract, so the
  // member can be renamed without touching it.
  return json::variant_record("WsEvent::Read",
                              json::required("conversation", &WsEvent::Read::conversation, as_id),
                              json::required("upTo", &WsEvent::Read::up_to, as_id));
}
constexpr auto json_record(json::tag_t<WsEvent::Notify>) {
  // ciphertext is the one optional key among the events, so a notification without it still reads.
  // The time in "at" stays plain text and is not checked as a date.
  return json::variant_record("WsEvent::Notify", json::required("vault", &WsEvent::Notify::vault, as_id),
                              json::required("conversation", &WsEvent::Notify::conversation, as_id),
                              json::required("message", &WsEvent::Notify::message, as_id),
                              json::required("sender", &WsEvent::Notify::sender),
                              json::required("senderName", &WsEvent::Notify::sender_name),
                              json::required("kind", &WsEvent::Notify::kind),
                              json::required("at", &WsEvent::Notify::at),
                              json::optional("ciphertext", &WsEvent::Notify::ciphertext));
}
constexpr auto json_record(json::tag_t<WsEvent::Mls>) {
  return json::variant_record("WsEvent::Mls", json::required("vault", &WsEvent::Mls::vault, as_id),
                              json::required("conversation", &WsEvent::Mls::conversation, as_id),
                              json::required("pending", &WsEvent::Mls::pending));
}
constexpr auto json_record(json::tag_t<WsEvent::Ping>) {
  // There is no member pointer to deduce the struct from, so the type is given explicitly.
  return json::variant_record<WsEvent::Ping>("WsEvent::Ping");
}

// ---- Readers ----

namespace {

// The rest of a frame whose "type" came first.
struct EventRest {
  // Called with the tag of the alternative that the kind name selected. The reader already stands
  // behind the "type" entry, so only the remaining fields are decoded.
  template <class Alt>
  Result<Alt, json::Error> operator()(json::tag_t<Alt> tag, json::Reader& in, std::string_view tag_key) const {
    // WsEvent::Change cannot be filled field by field from an empty start, so it takes the route
    // through WireChangeEvent. The branch is chosen at compile time.
    if constexpr (std::is_same_v<Alt, WsEvent::Change>) {
      static constexpr auto spec = json_record(json::tag_t<WireChangeEvent>{});
      auto wire = spec.decode_rest(in, tag_key);
      if (!wire) return fail(wire.error());
      // Dereferencing is valid because "change" is a required field and ChangeSlot returns only
      // filled optionals. The change is moved out, as wire is discarded afterwards.
      return WsEvent::Change{wire->vault, std::move(*wire->change)};
    } else {
      return json::AlternativeRecordRest{}(tag, in, tag_key);
    }
  }
};

}  // namespace

// Both routes give the same kind of result, and the first one's error is never returned. A frame
// such as {"type":"ping"} can finish in the first block, while one with "type" behind other keys
// goes on to the second part.
Result<WsEvent, json::Error> WsEvent::read_text(std::string_view text) {
  {
    // Servers write "type" first: such a frame is read in one pass, and any doubt is left to
    // the two passes below, which also word the failure.
    json::Reader reader = json::Reader::from_text(text);
    auto kind = json::read_tag_first<decltype(WsEvent::kind)>(reader, event_tagging, EventRest{});
    // finish is part of the condition, so a good event followed by extra text is not accepted
    // here. It falls through and is reported by the slower route.
    if (kind && reader.finish()) return WsEvent{std::move(*kind)};
  }
  // The first reader has already consumed some of the text, so the second attempt starts again
  // from the beginning with a new one.
  json::Reader reader = json::Reader::from_text(text);
  auto parts = json::split_tagged(reader, event_tagging);
  if (!parts) return fail(parts.error());
  // Checked before the kind's fields are decoded. With both trailing text and a bad field in a
  // frame, the trailing text is the failure reported.
  if (auto end = reader.finish(); !end) return fail(end.error());
  // The counterpart of EventRest for a split frame: it decodes whole records instead of the
  // remainder after the tag. Its Change branch has to stay in step with the one there, or the
  // result would depend on where "type" stood.
  const auto read_alt = []<class Alt>(json::tag_t<Alt>, json::Reader& in) -> Result<Alt, json::Error> {
    if constexpr (std::is_same_v<Alt, WsEvent::Change>) {
      auto wire = json::as_record<WireChangeEvent>.decode(in);
      if (!wire) return fail(wire.error());
      return WsEvent::Change{wire->vault, std::move(*wire->change)};
    } else {
      return json::as_record<Alt>.decode(in);
    }
  };
  // The parts are moved in and must not be used after this call.
  auto kind = json::read_alternative<decltype(WsEvent::kind)>(std::move(*parts), read_alt);
  if (!kind) return fail(kind.error());
  return WsEvent{std::move(*kind)};
}

// Same reading as read_text, with the structured error reduced to its message text.
Result<WsEvent, std::string> WsEvent::deserialize(std::string_view text) {
  auto event = read_text(text);
  if (!event) return fail(event.error().message());
  return std::move(*event);
}

// ---- Writers ----


nlohmann::json WsEvent::serialize() const { return *json::to_value(*this, WsEventCodec{}); }

}  // namespace nimbrel::syncclient::events
