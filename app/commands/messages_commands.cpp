#include "app/commands/messages_commands.h"

#include "app/messages/engine_table.h"
#include "app/messages/engine_transport.h"
#include "app/messages/key_packages.h"
#include "app/messages/message_views.h"
#include "app/messages/messaging_frame.h"
#include "app/profiles/account_list_sync.h"
#include "app/records/ids.h"
#include "app/records/message_body.h"
#include "app/records/qr_images.h"
#include "app/server_access/server_api.h"
#include "libs/e2e/conversation_sync.h"
#include "libs/e2e/encodings.h"
#include "libs/e2e/send_message.h"
#include "platform/codec/base64.h"

namespace nimbrel::app::commands {
namespace {

using Json = nlohmann::json;
using messages::SharedEngine;
using messages::VaultMessagesBase;

ShellError engine_failure(const e2e::E2eError& error) { return ShellError::from_e2e_error(error); }

// The account's engine, held: other users of the engine wait until `guard` goes.
struct HeldEngine {
  SharedEngine engine;
  runtime::AsyncMutex::Guard guard;
  e2e::E2eEngine& operator*() { return engine->engine; }
};

asio::awaitable<Result<HeldEngine, ShellError>> hold_engine(const SharedState& state, const std::string& server) {
  auto engine = co_await messages::mls_engine(state, server);
  if (!engine) co_return fail(std::move(engine.error()));
  auto guard = co_await (*engine)->lock.lock();
  if (!guard) co_return fail(ShellError::internal("engine lock"));
  co_return HeldEngine{std::move(*engine), std::move(*guard)};
}

std::string conversation_path(const VaultMessagesBase& base, const std::string& conversation) {
  return base.path + "/conversations/" + conversation;
}

asio::awaitable<Result<Json, ShellError>> send_plain(const SharedState& state, const VaultMessagesBase& base,
                                                     std::string method, std::string path,
                                                     std::optional<Json> body = std::nullopt) {
  co_return co_await api_send(state, base.server, std::move(method), std::move(path), std::move(body));
}

// A request whose answer the caller does not need: {} on success.
asio::awaitable<Result<Json, ShellError>> send_dropped(const SharedState& state, const VaultMessagesBase& base,
                                                       std::string method, std::string path,
                                                       std::optional<Json> body = std::nullopt) {
  auto answer = co_await send_plain(state, base, std::move(method), std::move(path), std::move(body));
  if (!answer) co_return fail(std::move(answer.error()));
  co_return Json::object();
}

std::string text_or_empty(const Json& answer, const char* key) {
  return e2e::json_string(answer, key).value_or("");
}

Result<e2e::LocalMessage, e2e::E2eError> message_kept(Result<std::optional<e2e::LocalMessage>, e2e::E2eError> read) {
  if (!read) return fail(std::move(read.error()));
  if (!*read) return fail(e2e::E2eError::internal("message not kept"));
  return std::move(**read);
}

// The message as the engine keeps it, shown once the engine is free for others again.
MessagesAnswer view_kept(SharedState state, HeldEngine held, std::string conversation, std::string id) {
  auto kept = message_kept((*held).message(conversation, id));
  held.guard.unlock();
  if (!kept) co_return fail(engine_failure(kept.error()));
  co_return co_await messages::message_view(state, std::move(*kept));
}

std::vector<Json> refs_for_message(const std::vector<Json>& given) {
  std::vector<Json> out;
  out.reserve(given.size());
  for (const Json& ref : given) out.push_back(ref_for_message(ref));
  return out;
}

}  // namespace

MessagesAnswer messages_conversations(SharedState state, messages_args::VaultArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto list = co_await send_plain(state, *base, "GET", base->path + "/conversations");
  if (!list) co_return fail(std::move(list.error()));
  co_await messages::top_up_key_packages(state, base->server);
  co_return std::move(*list);
}

MessagesAnswer messages_people(SharedState state, messages_args::VaultArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  co_return co_await send_plain(state, *base, "GET", base->path + "/people");
}

MessagesAnswer messages_direct(SharedState state, messages_args::DirectArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  Json body = Json{{"user", args.user}};
  co_return co_await send_plain(state, *base, "POST", base->path + "/direct", std::move(body));
}

MessagesAnswer messages_page(SharedState state, messages_args::PageArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  // Ids compare as text in the log: a bound in lower case must be made canonical first.
  std::optional<std::string> before;
  if (args.before && !args.before->empty()) {
    auto id = parse_id(*args.before, "message");
    if (!id) co_return fail(std::move(id.error()));
    before = std::move(*id);
  }
  auto held = co_await hold_engine(state, base->server);
  if (!held) co_return fail(std::move(held.error()));
  std::string standing = "ready";
  bool offline = false;
  if (!before) {
    messages::AppEngineTransport transport(base->server, state);
    auto synced = co_await e2e::sync_conversation(**held, transport, base->vault, *conversation, true);
    if (synced) {
      if (*synced == e2e::SyncOutcome::awaiting_welcome) standing = "waiting";
      if (*synced == e2e::SyncOutcome::not_in_group) standing = "removed";
    } else if (synced.error().kind() == e2e::E2eError::Kind::transport &&
               state->server_state(base->server) == ServerStatus::unreachable) {
      offline = true;
    } else {
      co_return fail(engine_failure(synced.error()));
    }
  }
  auto page = (**held).page(*conversation, before, args.limit.value_or(50));
  held->guard.unlock();
  if (!page) co_return fail(engine_failure(page.error()));
  Json views = Json::array();
  for (e2e::LocalMessage& message : page->messages) views.push_back(co_await messages::message_view(state, std::move(message)));
  Json out = Json::object();
  out["messages"] = std::move(views);
  out["more"] = page->more;
  out["offline"] = offline;
  out["e2e"] = standing;
  co_return out;
}

MessagesAnswer messages_post(SharedState state, messages_args::PostArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  Body body{args.text, refs_for_message(args.refs), std::nullopt};
  auto held = co_await hold_engine(state, base->server);
  if (!held) co_return fail(std::move(held.error()));
  if (auto valid = e2e::validate_body(body); !valid) co_return fail(engine_failure(valid.error()));
  messages::AppEngineTransport transport(base->server, state);
  e2e::SendRequest request{e2e::SendKind::post, base->vault, *conversation, conversation_path(*base, *conversation),
                           body, args.client_id};
  auto sent = co_await e2e::send_message(**held, transport, std::move(request));
  if (!sent) co_return fail(engine_failure(sent.error()));
  // Stored under an empty id, the next such answer would overwrite it.
  const auto id = e2e::json_string(sent->answer, "id");
  if (!id || id->empty()) co_return fail(engine_failure(e2e::E2eError::transport("the server's answer names no message")));
  if (auto stored = (**held).store_message(*conversation, *id, text_or_empty(sent->answer, "sender"),
                                           text_or_empty(sent->answer, "at"), body, sent->mentions, false);
      !stored) {
    co_return fail(engine_failure(stored.error()));
  }
  auto viewing = view_kept(state, std::move(*held), std::move(*conversation), std::move(*id));
  co_return co_await std::move(viewing);
}

MessagesAnswer messages_edit(SharedState state, messages_args::EditArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto message = parse_id(args.message, "message");
  if (!message) co_return fail(std::move(message.error()));
  auto held = co_await hold_engine(state, base->server);
  if (!held) co_return fail(std::move(held.error()));
  Body body{args.text, {}, std::nullopt};
  if (args.refs) {
    body.refs = refs_for_message(*args.refs);
  } else {
    auto stored = (**held).message(*conversation, *message);
    if (!stored) co_return fail(engine_failure(stored.error()));
    if (*stored) body.refs = (*stored)->refs;
  }
  if (auto valid = e2e::validate_body(body); !valid) co_return fail(engine_failure(valid.error()));
  body.edits = *message;
  messages::AppEngineTransport transport(base->server, state);
  e2e::SendRequest request{e2e::SendKind::edit, base->vault, *conversation,
                           conversation_path(*base, *conversation) + "/" + *message, body, std::nullopt};
  auto sent = co_await e2e::send_message(**held, transport, std::move(request));
  if (!sent) co_return fail(engine_failure(sent.error()));
  const std::string edited_at = text_or_empty(sent->answer, "editedAt");
  if (auto applied = (**held).apply_edit(*conversation, *message, edited_at + "-local", edited_at, body); !applied) {
    co_return fail(engine_failure(applied.error()));
  }
  auto viewing = view_kept(state, std::move(*held), std::move(*conversation), std::move(*message));
  co_return co_await std::move(viewing);
}

MessagesAnswer messages_delete(SharedState state, messages_args::MessageArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto message = parse_id(args.message, "message");
  if (!message) co_return fail(std::move(message.error()));
  co_return co_await send_dropped(state, *base, "DELETE", conversation_path(*base, *conversation) + "/" + *message);
}

MessagesAnswer messages_history(SharedState state, messages_args::MessageArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto message = parse_id(args.message, "message");
  if (!message) co_return fail(std::move(message.error()));
  auto held = co_await hold_engine(state, base->server);
  if (!held) co_return fail(std::move(held.error()));
  auto versions = (**held).message_versions(*conversation, *message);
  held->guard.unlock();
  if (!versions) co_return fail(engine_failure(versions.error()));
  Json out = Json::array();
  for (e2e::LocalVersion& version : *versions) {
    Json entry = Json::object();
    entry["refs"] = co_await messages::resolve_message_refs(state, std::move(version.refs));
    entry["text"] = std::move(version.text);
    entry["at"] = std::move(version.at);
    out.push_back(std::move(entry));
  }
  co_return out;
}

MessagesAnswer messages_read(SharedState state, messages_args::ReadArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto up_to = parse_id(args.up_to, "message");
  if (!up_to) co_return fail(std::move(up_to.error()));
  Json body = Json{{"upTo", *up_to}};
  co_return co_await send_dropped(state, *base, "POST", conversation_path(*base, *conversation) + "/read", std::move(body));
}

MessagesAnswer messages_mute(SharedState state, messages_args::MuteArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  Json body = Json{{"muted", args.muted}};
  co_return co_await send_dropped(state, *base, "PUT", conversation_path(*base, *conversation) + "/mute", std::move(body));
}

MessagesAnswer messages_mode_set(SharedState state, messages_args::ModeArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  if (args.mode != "e2e" && args.mode != "records") co_return fail(ShellError::bad_request("mode is e2e or records"));
  Json body = Json{{"mode", args.mode}};
  co_return co_await send_dropped(state, *base, "PUT", base->path + "/mode", std::move(body));
}

MessagesAnswer messages_room_create(SharedState state, messages_args::RoomCreateArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  Json body = {{"history", "from_now"}, {"members", args.members}, {"title", args.title}};
  co_return co_await send_plain(state, *base, "POST", base->path + "/rooms", std::move(body));
}

MessagesAnswer messages_room_rename(SharedState state, messages_args::RoomRenameArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  Json body = Json{{"title", args.title}};
  co_return co_await send_dropped(state, *base, "PATCH", base->path + "/rooms/" + *conversation, std::move(body));
}

MessagesAnswer messages_room_delete(SharedState state, messages_args::RoomArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  co_return co_await send_dropped(state, *base, "DELETE", base->path + "/rooms/" + *conversation);
}

MessagesAnswer messages_room_add(SharedState state, messages_args::RoomAddArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  Json body = Json{{"history", "from_now"}, {"users", args.users}};
  co_return co_await send_dropped(state, *base, "POST", base->path + "/rooms/" + *conversation + "/members", std::move(body));
}

MessagesAnswer messages_room_role(SharedState state, messages_args::RoomRoleArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto user = messages::check_user_id(args.user);
  if (!user) co_return fail(std::move(user.error()));
  Json body = Json{{"role", args.role}};
  co_return co_await send_dropped(state, *base, "PATCH",
                                  base->path + "/rooms/" + *conversation + "/members/" + messages::user_path_segment(*user), std::move(body));
}

MessagesAnswer messages_room_remove(SharedState state, messages_args::RoomMemberArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto user = messages::check_user_id(args.user);
  if (!user) co_return fail(std::move(user.error()));
  co_return co_await send_dropped(state, *base, "DELETE",
                                  base->path + "/rooms/" + *conversation + "/members/" + messages::user_path_segment(*user));
}

MessagesAnswer messages_safety(SharedState state, messages_args::PersonArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto user = messages::check_user_id(args.user);
  if (!user) co_return fail(std::move(user.error()));
  auto own = messages::account_user_id(*state, base->server);
  if (!own) co_return fail(std::move(own.error()));
  auto held = co_await hold_engine(state, base->server);
  if (!held) co_return fail(std::move(held.error()));
  auto number = (**held).safety_number(*own, *user);
  if (!number) co_return fail(engine_failure(number.error()));
  auto key = (**held).identity_key(*user);
  if (!key) co_return fail(engine_failure(key.error()));
  auto verified = (**held).is_verified(*user);
  if (!verified) co_return fail(engine_failure(verified.error()));
  held->guard.unlock();
  Json out = Json::object();
  out["user"] = args.user;
  if (!*number) {
    out["known"] = false;
    out["verified"] = false;
    co_return out;
  }
  auto png = qr_png((*number)->code);
  if (!png) co_return fail(std::move(png.error()));
  out["known"] = true;
  out["digits"] = (*number)->number;
  out["groups"] = e2e::group_digits((*number)->number);
  out["qrPng"] = codec::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
  out["identityPub"] = *key ? Json(**key) : Json(nullptr);
  out["verified"] = *verified;
  co_return out;
}

MessagesAnswer messages_verify(SharedState state, messages_args::VerifyArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto user = messages::check_user_id(args.user);
  if (!user) co_return fail(std::move(user.error()));
  auto own = messages::account_user_id(*state, base->server);
  if (!own) co_return fail(std::move(own.error()));
  bool decision = true;
  {
    auto held = co_await hold_engine(state, base->server);
    if (!held) co_return fail(std::move(held.error()));
    auto key = (**held).identity_key(*user);
    if (!key) co_return fail(engine_failure(key.error()));
    if (!*key) {
      co_return fail(ShellError::not_found(
          "this device has not seen that person's key yet: open a conversation with them first"));
    }
    std::string identity = **key;
    if (args.scanned) {
      auto number = (**held).safety_number(*own, *user);
      if (!number) co_return fail(engine_failure(number.error()));
      if (!*number) co_return fail(ShellError::not_found("no safety number for that person yet"));
      switch (e2e::safety_code_matches((*number)->code, *args.scanned)) {
        case e2e::SafetyCodeCheck::not_a_safety_code:
          co_return fail(ShellError::bad_request("that QR code is not a Nimbrel safety code"));
        case e2e::SafetyCodeCheck::mismatch:
          co_return fail(ShellError::conflict("the codes don't match: one of you has a different key for the other"));
        case e2e::SafetyCodeCheck::match:
          break;
      }
    } else {
      if (args.identity_pub) identity = *args.identity_pub;
      decision = args.verified.value_or(true);
    }
    auto mark = (**held).set_verified(*user, identity, decision);
    if (!mark) co_return fail(engine_failure(mark.error()));
    decision = mark->verified;
  }
  co_await spawn_account_list_sync(state);
  co_return Json{{"verified", decision}};
}

MessagesAnswer messages_verified(SharedState state, messages_args::VaultArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto held = co_await hold_engine(state, base->server);
  if (!held) co_return fail(std::move(held.error()));
  auto people = (**held).verified_people();
  if (!people) co_return fail(engine_failure(people.error()));
  co_return Json(*people);
}

namespace {
constexpr CommandRow messages_rows[] = {
    command<&messages_conversations>("messages_conversations"),
    command<&messages_people>("messages_people"),
    command<&messages_direct>("messages_direct"),
    command<&messages_page>("messages_page"),
    command<&messages_post>("messages_post"),
    command<&messages_edit>("messages_edit"),
    command<&messages_delete>("messages_delete"),
    command<&messages_history>("messages_history"),
    command<&messages_read>("messages_read"),
    command<&messages_mute>("messages_mute"),
    command<&messages_mode_set>("messages_mode_set"),
    command<&messages_room_create>("messages_room_create"),
    command<&messages_room_rename>("messages_room_rename"),
    command<&messages_room_delete>("messages_room_delete"),
    command<&messages_room_add>("messages_room_add"),
    command<&messages_room_role>("messages_room_role"),
    command<&messages_room_remove>("messages_room_remove"),
    command<&messages_safety>("messages_safety"),
    command<&messages_verify>("messages_verify"),
    command<&messages_verified>("messages_verified"),
};
}  // namespace

CommandRows messages_command_rows() noexcept { return messages_rows; }

}  // namespace nimbrel::app::commands
