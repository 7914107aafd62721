/*
 * Sends a new or edited message and records the result in the account's engine. send_and_store
 * takes the engine, lets outgoing_body build and check the body, and hands the request to
 * e2e::send_message. For an edit, a callback checks ownership during that call. The server's
 * answer then supplies the id and times under which the body is stored, and the stored message is
 * read back. Only after that is the engine released and the view built.
 */
#include "app/messages/message_send.h"

#include <utility>

#include "app/messages/engine_transport.h"
#include "app/messages/held_engine.h"
#include "app/messages/message_rights.h"
#include "app/messages/message_views.h"
#include "app/messages/server_messaging.h"
#include "app/records/message_body.h"
#include "libs/e2e/encodings.h"
#include "libs/e2e/send_message.h"

namespace nimbrel::app::messages {
namespace {

ShellError engine_failure(const e2e::E2eError& error) { return ShellError::from_e2e_error(error); }

std::string text_or_empty(const nlohmann::json& answer, const char* key) {
  return e2e::json_string(answer, key).value_or("");
}

// The body to send: the given references, else (an edit's) those of the stored message.
Result<Body, e2e::E2eError> outgoing_body(e2e::E2eEngine& engine, const OutgoingMessage& message) {
  Body body{message.text, {}, std::nullopt};
  // Given references win even when the list is empty, so an edit with an empty list drops the
  // stored references, while an edit with none given takes them over.
  if (message.refs) {
    body.refs.reserve(message.refs->size());
    for (const nlohmann::json& ref : *message.refs) body.refs.push_back(ref_for_message(ref));
  } else if (message.edits) {
    auto stored = engine.message(message.conversation, *message.edits);
    if (!stored) return fail(std::move(stored.error()));
    if (*stored) body.refs = (*stored)->refs;
  }
  // The check sees the text and references only; edits is filled in afterwards.
  if (auto valid = e2e::validate_body(body); !valid) return fail(std::move(valid.error()));
  body.edits = message.edits;
  return body;
}

}  // namespace

runtime::asio::awaitable<Result<MessageView, ShellError>> send_and_store(SharedState state, VaultMessagesBase base,
                                                                        OutgoingMessage message) {
  // Looked up for an edit alone, since only the ownership check needs it, and before the engine is
  // taken.
  std::string me;
  if (message.edits) {
    auto own = account_user_id(*state, base.server);
    if (!own) co_return fail(std::move(own.error()));
    me = std::move(*own);
  }
  auto held = co_await hold_engine(state, base.server);
  if (!held) co_return fail(std::move(held.error()));
  auto body = outgoing_body(**held, message);
  if (!body) co_return fail(engine_failure(body.error()));
  std::string path = conversation_route(base, message.conversation);
  // An edit goes to the message's own route below the conversation, a new message to the
  // conversation's route.
  if (message.edits) path += "/" + *message.edits;
  AppEngineTransport transport(base.server, state);
  // The body is copied into the request, not moved, because the same body is stored once the
  // server has answered.
  e2e::SendRequest request{message.edits ? e2e::SendKind::edit : e2e::SendKind::post,
                           base.vault,
                           message.conversation,
                           std::move(path),
                           *body,
                           message.edits ? std::nullopt : message.client_id,
                           {}};
  // An edit is checked against the log as the catch-up leaves it, before anything is sealed.
  std::optional<ShellError> refused;
  if (message.edits) {
    // The callback can only answer yes or no, so the reason for a refusal travels out through
    // `refused`. It captures local variables by reference, which stay alive because this coroutine
    // awaits send_message to its end.
    request.proceed = [&](e2e::E2eEngine& engine) {
      auto own = check_own_edit(engine, message.conversation, *message.edits, me);
      if (!own) refused = std::move(own.error());
      return own.has_value();
    };
  }
  auto sent = co_await e2e::send_message(**held, transport, std::move(request));
  if (!sent) co_return fail(engine_failure(sent.error()));
  // An empty result means the callback declined, so `refused` is set by then. A new message
  // installs no callback.
  if (!*sent) co_return fail(std::move(*refused));
  std::string id;
  if (message.edits) {
    id = *message.edits;
    const std::string edited_at = text_or_empty((*sent)->answer, "editedAt");
    // Both time arguments come from the server's one answer: an editedAt of T is passed as T-local
    // and T.
    if (auto applied = (**held).apply_edit(message.conversation, id, edited_at + "-local", edited_at, *body); !applied) {
      co_return fail(engine_failure(applied.error()));
    }
  } else {
    // Stored under an empty id, the next such answer would overwrite it.
    auto named = e2e::json_string((*sent)->answer, "id");
    if (!named || named->empty()) {
      co_return fail(engine_failure(e2e::E2eError::transport("the server's answer names no message")));
    }
    id = std::move(*named);
    // Sender and time are the server's, and the mentions are those send_message worked out, so the
    // log does not rest on the caller's account of them.
    if (auto stored = (**held).store_message(message.conversation, id, text_or_empty((*sent)->answer, "sender"),
                                             text_or_empty((*sent)->answer, "at"), *body, (*sent)->mentions, false);
        !stored) {
      co_return fail(engine_failure(stored.error()));
    }
  }
  // The message as the engine keeps it, shown once the engine is free for others again.
  auto kept = (**held).message(message.conversation, id);
  // Building the view reads the referenced vault files, possibly from a server, so the engine is
  // not kept through that wait. Nothing below may use the engine.
  held->guard.unlock();
  if (!kept) co_return fail(engine_failure(kept.error()));
  if (!*kept) co_return fail(engine_failure(e2e::E2eError::internal("message not kept")));
  co_return co_await message_view(state, std::move(**kept));
}

}  // namespace nimbrel::app::messages
