#include "libs/e2e/send_message.h"

#include "libs/e2e/conversation_sync.h"
#include "libs/e2e/encodings.h"
#include "platform/codec/base64.h"

namespace nimbrel::e2e {

runtime::asio::awaitable<Result<SentMessage, E2eError>> send_message(E2eEngine& engine, EngineTransport& transport,
                                                                     SendRequest request) {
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
    auto group = co_await transport.request("GET", base + "/mls", std::nullopt);
    if (!group) co_return fail(std::move(group.error()));
    std::vector<std::string> mentions = mentions_in_text(request.body.text, people_of_conversation(*group));

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(plaintext.data());
    auto ciphertext = engine.encrypt_message(request.conversation, mls::BytesView(bytes, plaintext.size()));
    if (!ciphertext) co_return fail(std::move(ciphertext.error()));
    // The ratchet has moved: saved before the ciphertext leaves, so it is never reused.
    if (auto saved = engine.save_state(); !saved) co_return fail(std::move(saved.error()));

    nlohmann::json body = nlohmann::json::object();
    body["ciphertext"] = codec::encode_base64url(*ciphertext);
    body["mentions"] = mentions;
    if (request.client_id) body["clientId"] = *request.client_id;
    const char* method = request.kind == SendKind::post ? "POST" : "PATCH";
    auto answer = co_await transport.request(method, request.path, std::optional<nlohmann::json>(std::move(body)));
    if (answer) co_return SentMessage{std::move(*answer), std::move(mentions)};
    if (answer.error().kind() != E2eError::Kind::conflict) co_return fail(std::move(answer.error()));
    last_conflict = std::move(answer.error());
  }
  co_return fail(std::move(*last_conflict));
}

}  // namespace nimbrel::e2e
