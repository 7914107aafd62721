#include "libs/syncclient/events/ws_event.h"

#include <array>
#include <utility>
#include <vector>

#include "libs/contracts/overloaded.h"
#include "libs/contracts/wire_records.h"
#include "platform/json/record.h"

namespace nimbrel::syncclient::events {

namespace {

struct IdFromText {
  Result<codec::Ulid, std::string> operator()(std::string text) const {
    auto id = codec::Ulid::parse(text);
    if (!id) return fail(std::string(codec::describe(id.error())));
    return *id;
  }
  std::string format(const codec::Ulid& id) const { return id.to_string(); }
};
constexpr auto as_id = json::string_then(IdFromText{});

struct ChatStepDecoder {
  Result<ChatStep, json::Error> decode(json::Reader& reader) const { return ChatStep::read(reader); }
};

// The object or array of a tagged value, split into its tag (read by `read_tag` where it
// stands) and the rest: the other members in their order, or the elements after the tag.
struct Split {
  std::size_t tag = 0;
  json::Fragment rest;
};

template <class ReadTag>
Result<Split, json::Error> split_tagged(json::Reader& reader, std::string_view tag_key,
                                        std::string_view enum_text, const ReadTag& read_tag) {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  Split split;
  if (*kind == json::Kind::object) {
    reader.enter_object();
    std::optional<std::size_t> tag;
    std::vector<std::pair<std::string, json::Fragment>> kept;
    for (;;) {
      auto key = reader.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      if (**key == tag_key) {
        if (tag) return fail(reader.error(json::duplicate_field(tag_key)));
        auto read = read_tag(reader);
        if (!read) return fail(read.error());
        tag = *read;
        continue;
      }
      std::string name(**key);
      auto value = reader.capture();
      if (!value) return fail(value.error());
      kept.emplace_back(std::move(name), std::move(*value));
    }
    if (!tag) return fail(reader.error(json::missing_field(tag_key)));
    split.tag = *tag;
    split.rest = json::Fragment::object(std::move(kept));
    return split;
  }
  if (*kind == json::Kind::array) {
    reader.enter_array();
    auto first = reader.next_element();
    if (!first) return fail(first.error());
    if (!*first) return fail(reader.error(json::missing_field(tag_key)));
    auto read = read_tag(reader);
    if (!read) return fail(read.error());
    split.tag = *read;
    std::vector<json::Fragment> elements;
    for (;;) {
      auto more = reader.next_element();
      if (!more) return fail(more.error());
      if (!*more) break;
      auto value = reader.capture();
      if (!value) return fail(value.error());
      elements.push_back(std::move(*value));
    }
    split.rest = json::Fragment::array(std::move(elements));
    return split;
  }
  return fail(reader.invalid_type(std::string("internally tagged enum ") + std::string(enum_text)));
}

// Reads the rest of a split value as alternative `tag` of V (each alternative a record).
template <class V, class Convert, std::size_t... I>
Result<V, json::Error> read_alternative(std::size_t tag, json::Reader& reader, const Convert& convert,
                                        std::index_sequence<I...>) {
  Result<V, json::Error> out = fail(json::Error{"unreachable"});
  ((tag == I ? (out = convert(std::integral_constant<std::size_t, I>{}, reader), true) : false) || ...);
  return out;
}

}  // namespace

// ---- Enumerations ----

constexpr std::array<std::string_view, 7> job_status_names{
    "queued", "running", "ok", "failed", "over_budget", "scope_violation", "canceled"};
constexpr auto json_enum(json::tag_t<JobStatus>) { return json::enumeration<JobStatus>(job_status_names); }
constexpr std::array<std::string_view, 2> tunnel_state_names{"up", "down"};
constexpr auto json_enum(json::tag_t<TunnelState>) { return json::enumeration<TunnelState>(tunnel_state_names); }
constexpr std::array<std::string_view, 3> vault_event_names{"detached", "removed", "wipe"};
constexpr auto json_enum(json::tag_t<VaultEventKind>) {
  return json::enumeration<VaultEventKind>(vault_event_names);
}
constexpr std::array<std::string_view, 2> access_event_names{"revoked", "changed"};
constexpr auto json_enum(json::tag_t<AccessEventKind>) {
  return json::enumeration<AccessEventKind>(access_event_names);
}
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

// ---- Chat steps ----

constexpr auto json_record(json::tag_t<ChatStep::Text>) {
  return json::variant_record("ChatStep::Text", json::required("text", &ChatStep::Text::text));
}
constexpr auto json_record(json::tag_t<ChatStep::ToolCall>) {
  return json::variant_record("ChatStep::ToolCall", json::required("name", &ChatStep::ToolCall::name),
                              json::required("arguments", &ChatStep::ToolCall::arguments));
}
constexpr auto json_record(json::tag_t<ChatStep::Citation>) {
  return json::variant_record("ChatStep::Citation", json::required("vault", &ChatStep::Citation::vault, as_id),
                              json::required("path", &ChatStep::Citation::path, contracts::as_normalized_path),
                              json::optional("anchor", &ChatStep::Citation::anchor));
}
constexpr auto json_record(json::tag_t<ChatStep::Confirm>) {
  return json::variant_record("ChatStep::Confirm", json::required("id", &ChatStep::Confirm::id),
                              json::required("action", &ChatStep::Confirm::action),
                              json::required("vault", &ChatStep::Confirm::vault, as_id),
                              json::required("path", &ChatStep::Confirm::path, contracts::as_normalized_path),
                              json::optional("to", &ChatStep::Confirm::to, contracts::as_normalized_path),
                              json::optional("rewrites", &ChatStep::Confirm::rewrites));
}
constexpr auto json_record(json::tag_t<ChatStep::Done>) {
  return json::variant_record("ChatStep::Done", json::required("usage", &ChatStep::Done::usage));
}
constexpr auto json_record(json::tag_t<ChatStep::Error>) {
  return json::variant_record("ChatStep::Error", json::required("message", &ChatStep::Error::message));
}

namespace {

constexpr std::array<std::string_view, 6> step_kinds{"text", "toolCall", "citation", "confirm", "done", "error"};

// A step's tag: its text, or its position as a non-negative integer.
Result<std::size_t, json::Error> read_step_tag(json::Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind == json::Kind::unsigned_integer) {
    const std::uint64_t index = reader.read_unsigned();
    if (index >= step_kinds.size()) {
      return fail(reader.error(json::invalid_value(json::describe_unsigned(index), "variant index 0 <= i < 6")));
    }
    return static_cast<std::size_t>(index);
  }
  if (*kind != json::Kind::string) return fail(reader.invalid_type("variant identifier"));
  const std::string name = reader.read_string();
  for (std::size_t i = 0; i < step_kinds.size(); ++i) {
    if (step_kinds[i] == name) return i;
  }
  return fail(reader.error(json::unknown_variant(name, step_kinds)));
}

constexpr std::array<std::string_view, 12> event_kinds{"change", "job",          "chat", "tunnel",
                                                       "vault",  "access",       "message", "conversation",
                                                       "read",   "notify",       "mls",  "ping"};

Result<std::size_t, json::Error> read_event_tag(json::Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind != json::Kind::string) return fail(reader.invalid_type("variant identifier"));
  const std::string name = reader.read_string();
  for (std::size_t i = 0; i < event_kinds.size(); ++i) {
    if (event_kinds[i] == name) return i;
  }
  return fail(reader.error(json::unknown_variant(name, event_kinds)));
}

// Change has no empty state (an origin is always someone's): the event is read into this.
struct WireChangeEvent {
  codec::Ulid vault;
  std::optional<contracts::Change> change;
};
struct ChangeSlot {
  Result<std::optional<contracts::Change>, json::Error> decode(json::Reader& reader) const {
    auto change = contracts::as_change.decode(reader);
    if (!change) return fail(change.error());
    return std::optional<contracts::Change>(std::move(*change));
  }
};

constexpr auto json_record(json::tag_t<WireChangeEvent>) {
  return json::variant_record("WsEvent::Change", json::required("vault", &WireChangeEvent::vault, as_id),
                              json::required("change", &WireChangeEvent::change, ChangeSlot{}));
}

}  // namespace

constexpr auto json_record(json::tag_t<WsEvent::Job>) {
  return json::variant_record("WsEvent::Job", json::required("vault", &WsEvent::Job::vault, as_id),
                              json::required("run", &WsEvent::Job::run, as_id),
                              json::required("name", &WsEvent::Job::name),
                              json::required("status", &WsEvent::Job::status));
}
constexpr auto json_record(json::tag_t<WsEvent::Chat>) {
  return json::variant_record("WsEvent::Chat",
                              json::required("conversation", &WsEvent::Chat::conversation, as_id),
                              json::required("step", &WsEvent::Chat::step, ChatStepDecoder{}));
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
  return json::variant_record("WsEvent::Read",
                              json::required("conversation", &WsEvent::Read::conversation, as_id),
                              json::required("upTo", &WsEvent::Read::up_to, as_id));
}
constexpr auto json_record(json::tag_t<WsEvent::Notify>) {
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
  return json::variant_record<WsEvent::Ping>("WsEvent::Ping");
}

Result<ChatStep, json::Error> ChatStep::read(json::Reader& reader) {
  auto split = split_tagged(reader, "kind", "ChatStep", read_step_tag);
  if (!split) return fail(split.error());
  json::Reader fields = json::Reader::from_fragment(std::move(split->rest), {json::NullWord::unit_value});
  using Kinds = decltype(ChatStep::kind);
  const auto convert = [](auto index, json::Reader& in) -> Result<ChatStep, json::Error> {
    using Alt = std::variant_alternative_t<decltype(index)::value, Kinds>;
    auto step = json::as_record<Alt>.decode(in);
    if (!step) return fail(step.error());
    return ChatStep{Kinds(std::in_place_index<decltype(index)::value>, std::move(*step))};
  };
  return read_alternative<ChatStep>(split->tag, fields, convert,
                                    std::make_index_sequence<std::variant_size_v<Kinds>>{});
}

Result<ChatStep, std::string> ChatStep::deserialize(const nlohmann::json& value) {
  json::Reader reader = json::Reader::from_value(value);
  auto step = read(reader);
  if (!step) return fail(step.error().to_string());
  return std::move(*step);
}

Result<WsEvent, json::Error> WsEvent::read_text(std::string_view text) {
  json::Reader reader = json::Reader::from_text(text);
  auto split = split_tagged(reader, "type", "WsEvent", read_event_tag);
  if (!split) return fail(split.error());
  if (auto end = reader.finish(); !end) return fail(end.error());
  json::Reader fields = json::Reader::from_fragment(std::move(split->rest), {json::NullWord::unit_value});
  using Kinds = decltype(WsEvent::kind);
  const auto convert = [](auto index, json::Reader& in) -> Result<WsEvent, json::Error> {
    constexpr std::size_t i = decltype(index)::value;
    using Alt = std::variant_alternative_t<i, Kinds>;
    if constexpr (std::is_same_v<Alt, WsEvent::Change>) {
      auto wire = json::as_record<WireChangeEvent>.decode(in);
      if (!wire) return fail(wire.error());
      return WsEvent{Kinds(std::in_place_index<i>, WsEvent::Change{wire->vault, std::move(*wire->change)})};
    } else {
      auto event = json::as_record<Alt>.decode(in);
      if (!event) return fail(event.error());
      return WsEvent{Kinds(std::in_place_index<i>, std::move(*event))};
    }
  };
  return read_alternative<WsEvent>(split->tag, fields, convert,
                                   std::make_index_sequence<std::variant_size_v<Kinds>>{});
}

Result<WsEvent, std::string> WsEvent::deserialize(std::string_view text) {
  auto event = read_text(text);
  if (!event) return fail(event.error().to_string());
  return std::move(*event);
}

// ---- Writers ----

nlohmann::json ChatStep::serialize() const {
  nlohmann::json out = nlohmann::json::object();
  out["kind"] = step_kinds[kind.index()];
  std::visit(contracts::overloaded{
                 [&](const Text& s) { out["text"] = s.text; },
                 [&](const ToolCall& s) {
                   out["name"] = s.name;
                   out["arguments"] = s.arguments;
                 },
                 [&](const Citation& s) {
                   out["vault"] = s.vault.to_string();
                   out["path"] = s.path;
                   if (s.anchor) out["anchor"] = *s.anchor;
                 },
                 [&](const Confirm& s) {
                   out["id"] = s.id;
                   out["action"] = s.action;
                   out["vault"] = s.vault.to_string();
                   out["path"] = s.path;
                   if (s.to) out["to"] = *s.to;
                   if (s.rewrites) out["rewrites"] = *s.rewrites;
                 },
                 [&](const Done& s) { out["usage"] = s.usage.serialize(); },
                 [&](const Error& s) { out["message"] = s.message; },
             },
             kind);
  return out;
}

nlohmann::json WsEvent::serialize() const {
  nlohmann::json out = nlohmann::json::object();
  out["type"] = event_kinds[kind.index()];
  const auto id = [](const codec::Ulid& value) { return value.to_string(); };
  std::visit(contracts::overloaded{
                 [&](const Change& e) {
                   out["vault"] = id(e.vault);
                   out["change"] = contracts::change_json(e.change);
                 },
                 [&](const Job& e) {
                   out["vault"] = id(e.vault);
                   out["run"] = id(e.run);
                   out["name"] = e.name;
                   out["status"] = json::enum_name(e.status);
                 },
                 [&](const Chat& e) {
                   out["conversation"] = id(e.conversation);
                   out["step"] = e.step.serialize();
                 },
                 [&](const Tunnel& e) {
                   out["peer"] = e.peer;
                   out["state"] = json::enum_name(e.state);
                 },
                 [&](const Vault& e) {
                   out["vault"] = id(e.vault);
                   out["event"] = json::enum_name(e.event);
                 },
                 [&](const Access& e) {
                   out["vault"] = id(e.vault);
                   out["event"] = json::enum_name(e.event);
                 },
                 [&](const Message& e) {
                   out["vault"] = id(e.vault);
                   out["conversation"] = id(e.conversation);
                   out["id"] = id(e.id);
                   out["change"] = json::enum_name(e.change);
                 },
                 [&](const Conversation& e) {
                   out["vault"] = id(e.vault);
                   out["conversation"] = id(e.conversation);
                   out["change"] = json::enum_name(e.change);
                 },
                 [&](const Read& e) {
                   out["conversation"] = id(e.conversation);
                   out["upTo"] = id(e.up_to);
                 },
                 [&](const Notify& e) {
                   out["vault"] = id(e.vault);
                   out["conversation"] = id(e.conversation);
                   out["message"] = id(e.message);
                   out["sender"] = e.sender;
                   out["senderName"] = e.sender_name;
                   out["kind"] = json::enum_name(e.kind);
                   out["at"] = e.at;
                   if (e.ciphertext) out["ciphertext"] = *e.ciphertext;
                 },
                 [&](const Mls& e) {
                   out["vault"] = id(e.vault);
                   out["conversation"] = id(e.conversation);
                   out["pending"] = json::enum_name(e.pending);
                 },
                 [](const Ping&) {},
             },
             kind);
  return out;
}

}  // namespace nimbrel::syncclient::events
