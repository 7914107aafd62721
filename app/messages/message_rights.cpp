/*
 * Decides from this device's message log who may edit, delete or read up to a message, before the
 * request that changes anything goes to the server. held_message_sender turns the engine's record
 * into a sender or not_found; check_own_edit and delete_held_message build on it, while
 * mark_read_held asks the engine directly because it may have to catch up first. Both coroutines
 * let go of the engine before sending their request. A deletion then takes the engine a second
 * time, to remove the message from the log as well.
 */
#include "app/messages/message_rights.h"

#include <algorithm>
#include <utility>

#include "app/messages/engine_transport.h"
#include "app/messages/held_engine.h"
#include "app/messages/server_messaging.h"
#include "libs/e2e/conversation_sync.h"
#include "platform/codec/ulid.h"

namespace nimbrel::app::messages {
namespace {

using Json = nlohmann::json;

ShellError forbidden(std::string_view message) { return ShellError::make(ErrorCode::forbidden, std::string(message)); }

// Whether the server's conversation list names `me` an admin of the conversation.
bool admin_in(const Json& list, std::string_view conversation, std::string_view me) {
  // An answer that is not a list names no admin, so a malformed one refuses the deletion of
  // another's message.
  if (!list.is_array()) return false;
  for (const Json& entry : list) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
    // The listed id is brought to Ulid's own spelling before it is compared, so `conversation`
    // must already be in that form or no entry matches. Entries without a readable id are passed
    // over.
    const auto id = codec::Ulid::parse(entry["id"].get<std::string>());
    if (!id || id->to_string() != conversation) continue;
    const Json members = entry.value("members", Json::array());
    if (!members.is_array()) return false;
    // The first entry with the id decides. A member lacking "user" or "role" yields null, which
    // equals no string, so it never counts as an admin.
    return std::any_of(members.begin(), members.end(), [&](const Json& m) {
      return m.is_object() && m.value("user", Json()) == me && m.value("role", Json()) == "admin";
    });
  }
  return false;
}

}  // namespace

Result<std::string, ShellError> held_message_sender(e2e::E2eEngine& engine, std::string_view conversation,
                                                    std::string_view message) {
  auto owner = engine.message_owner(conversation, message);
  if (!owner) return fail(ShellError::from_e2e_error(owner.error()));
  // A message the log never held and one deleted since get the same answer; an engine failure
  // stays a separate error above.
  if (!*owner || (*owner)->deleted) return fail(ShellError::not_found(std::string(no_such_message)));
  return std::move((*owner)->sender);
}

Result<void, ShellError> check_own_edit(e2e::E2eEngine& engine, std::string_view conversation, std::string_view message,
                                        std::string_view me) {
  // The caller must already hold the engine. A message that is not held fails here as not_found,
  // before ownership is compared.
  auto sender = held_message_sender(engine, conversation, message);
  if (!sender) return fail(std::move(sender.error()));
  if (*sender != me) return fail(forbidden(not_own_edit));
  return {};
}

runtime::asio::awaitable<Result<void, ShellError>> delete_held_message(SharedState state, VaultMessagesBase base,
                                                                       std::string conversation, std::string message) {
  auto me = account_user_id(*state, base.server);
  if (!me) co_return fail(std::move(me.error()));
  std::string sender;
  {
    // The block limits this hold to the lookup: the requests below wait on the server, and the
    // function takes the engine again at its end. The sender is therefore moved out to a variable
    // that outlives the hold.
    auto held = co_await hold_engine(state, base.server);
    if (!held) co_return fail(std::move(held.error()));
    auto found = held_message_sender(**held, conversation, message);
    if (!found) co_return fail(std::move(found.error()));
    sender = std::move(*found);
  }
  if (sender != *me) {
    // The list is asked for only when the message is another's; deleting one's own needs no admin
    // check.
    auto list = co_await conversation_list(state, base);
    if (!list) co_return fail(std::move(list.error()));
    if (!admin_in(*list, conversation, *me)) co_return fail(forbidden(not_own_delete));
  }
  // Copied because base is moved into the next call, while the second hold still needs the
  // server's name.
  const std::string server = base.server;
  auto deleted = co_await delete_message(state, std::move(base), conversation, message);
  if (!deleted) co_return deleted;
  // The device that deletes applies its delete at once, as it does its own edits: until its
  // next fetch the message would still answer its text here.
  auto held = co_await hold_engine(state, server);
  // From here on the server has already taken the deletion, so an error means only that the log
  // was not brought up to date.
  if (!held) co_return fail(std::move(held.error()));
  if (auto applied = (**held).delete_message(conversation, message); !applied)
    co_return fail(ShellError::from_e2e_error(applied.error()));
  co_return Result<void, ShellError>{};
}

runtime::asio::awaitable<Result<void, ShellError>> mark_read_held(SharedState state, VaultMessagesBase base,
                                                                  std::string conversation, std::string up_to) {
  {
    auto held = co_await hold_engine(state, base.server);
    if (!held) co_return fail(std::move(held.error()));
    auto owner = (**held).message_owner(conversation, up_to);
    if (!owner) co_return fail(ShellError::from_e2e_error(owner.error()));
    // Only an absent message leads to a catch-up. One that is held but deleted goes straight to
    // the refusal below.
    if (!*owner) {
      // A message posted since this device last fetched is a real one to read up to: the
      // conversation is caught up before the id is judged.
      AppEngineTransport transport(base.server, state);
      auto synced = co_await e2e::sync_conversation(**held, transport, base.vault, conversation, false);
      if (!synced) co_return fail(ShellError::from_e2e_error(synced.error()));
      // The first lookup's answer predates the catch-up, so the engine is asked again; a message
      // still absent now is refused.
      owner = (**held).message_owner(conversation, up_to);
      if (!owner) co_return fail(ShellError::from_e2e_error(owner.error()));
    }
    // A deleted message marks nothing: nobody can have read up to it.
    if (!*owner || (*owner)->deleted) co_return fail(ShellError::not_found(std::string(no_such_message)));
  }
  // The hold ended with the block above, so the engine is free while the server is asked.
  co_return co_await mark_read(std::move(state), std::move(base), std::move(conversation), std::move(up_to));
}

Result<void, ShellError> check_among_people(e2e::E2eEngine& engine, std::string_view conversation, std::string_view me) {
  auto people = engine.conversation_people(conversation);
  if (!people) return fail(ShellError::from_e2e_error(people.error()));
  // With people U1 and U2 recorded, U3 is refused; with an empty list U3 passes, since empty
  // stands for never recorded.
  if (!people->empty() && std::find(people->begin(), people->end(), me) == people->end()) {
    return fail(forbidden(not_in_conversation));
  }
  return {};
}

}  // namespace nimbrel::app::messages
