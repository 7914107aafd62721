/*
 * Runs a send as a loop of whole attempts, each starting from a fresh catch-up of the group. The
 * plaintext is fixed before the loop, while the mentions and the ciphertext are made anew in each
 * attempt, since both depend on the conversation's current state. Only a conflict answered to the
 * final request leads to another attempt; any other failure ends the send at once.
 */
#include "libs/e2e/send_message.h"

#include "libs/e2e/conversation_sync.h"
#include "libs/e2e/encodings.h"
#include "platform/codec/base64.h"
#include "platform/json/record.h"

namespace nimbrel::e2e {

namespace {

// A message as it goes to the server: sealed, with the people it mentions in the clear.
struct MessageBody {
  std::string ciphertext{};
  std::vector<std::string> mentions{};
  std::optional<std::string> client_id{};
};
constexpr auto json_record(json::tag_t<MessageBody>) {
  return json::record("MessageBody", json::required("ciphertext", &MessageBody::ciphertext),
                      json::required("mentions", &MessageBody::mentions),
                      json::optional("clientId", &MessageBody::client_id));
}

}  // namespace

// The engine and transport are references used across suspensions, so they must outlive the
// awaitable. The request is taken by value and lives in the coroutine's own frame.
runtime::asio::awaitable<Result<std::optional<SentMessage>, E2eError>> send_message(E2eEngine& engine,
                                                                                    EngineTransport& transport,
                                                                                    SendRequest request) {
  // Used only to read the group's people; the ciphertext itself goes to request.path.
  const std::string base = "/vaults/" + request.vault + "/messages/conversations/" + request.conversation;
  const std::string plaintext = request.body.serialize();
  std::optional<E2eError> last_conflict;
  for (std::uint32_t attempt = 0; attempt < send_attempts; ++attempt) {
    auto standing = co_await sync_conversation(engine, transport, request.vault, request.conversation, true);
    if (!standing) co_return fail(std::move(standing.error()));
    if (*standing != SyncOutcome::up_to_date) {
      if (request.kind == SendKind::edit) {
        co_return fail(E2eError::conflict("this device is not in the conversation's encryption group"));
      }
      if (*standing == SyncOutcome::awaiting_welcome) {
        co_return fail(E2eError::conflict(
            "this device is waiting to be added to the conversation's encryption group by another device"));
      }
      co_return fail(E2eError::not_member(request.conversation));
    }
    // Asked in every attempt, because the catch-up just done may have changed the answer. Stopping
    // here is a success with no value, and no ratchet step has been spent.
    if (request.proceed && !request.proceed(engine)) co_return std::optional<SentMessage>();
    auto group = co_await transport.request("GET", base + "/mls", std::nullopt);
    if (!group) co_return fail(std::move(group.error()));
    std::vector<std::string> mentions = mentions_in_text(request.body.text, people_of_conversation(*group));

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(plaintext.data());
    // Comes after the catch-up, the check and the people request, so that a failure in one of
    // those uses up no message key.
    auto ciphertext = engine.encrypt_message(request.conversation, mls::BytesView(bytes, plaintext.size()));
    if (!ciphertext) co_return fail(std::move(ciphertext.error()));
    // The ratchet has moved: saved before the ciphertext leaves, so it is never reused.
    if (auto saved = engine.save_state(); !saved) co_return fail(std::move(saved.error()));

    // The mentions are copied here, not moved, because the result returned on success still needs
    // them.
    const MessageBody body{codec::encode_base64url(*ciphertext), mentions, request.client_id};
    const char* method = request.kind == SendKind::post ? "POST" : "PATCH";
    // Texts only: nothing here can fail to be written.
    auto answer = co_await transport.request(method, request.path, std::optional<nlohmann::json>(*json::to_value(body)));
    if (answer) co_return std::optional<SentMessage>(SentMessage{std::move(*answer), std::move(mentions)});
    if (answer.error().kind() != E2eError::Kind::conflict) co_return fail(std::move(answer.error()));
    last_conflict = std::move(answer.error());
  }
  // The loop runs out only after a conflict in its last attempt, so the error is set here as long
  // as send_attempts is at least 1.
  co_return fail(std::move(*last_conflict));
}

}  // namespace nimbrel::e2e
