/*
 * Shows a desktop notification for a new message, with the sender and first line if a preview is
 * wanted and the message can be read, and a general text otherwise. notify_new_message asks
 * notification_text, which holds the engine while stored_or_decrypted takes the stored row or
 * decrypts the ciphertext. Failures on that path come back as an empty optional and lead to the
 * general text. Decrypting changes the engine, so its state is saved before the text is given out.
 */
#include "app/messages/message_notifications.h"

#include "app/desktop/notifications.h"
#include "app/messages/held_engine.h"
#include "libs/e2e/encodings.h"
#include "libs/e2e/message_body.h"
#include "libs/e2e/people.h"
#include "platform/log/log.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::messages {
namespace {

// The message's text and its sender as verified here: the sender of the stored row, or the
// user recorded for the identity key that the message's credential proves.
std::optional<NotificationText> stored_or_decrypted(e2e::E2eEngine& engine, const std::string& conversation,
                                                    const std::string& message, const std::string& sender,
                                                    const std::string& at, const std::string& ciphertext) {
  // Decoded before the lookup, so a malformed ciphertext gives no text even if the message is
  // already stored.
  auto data = e2e::decode_base64url(ciphertext);
  if (!data) return std::nullopt;
  auto stored = engine.message(conversation, message);
  if (!stored) return std::nullopt;
  // The outer result is the lookup's failure, the inner one a missing row. A stored message is
  // answered from its row because MLS message keys are meant for one use, and a second decryption
  // could not be relied on.
  if (*stored) {
    if ((*stored)->unreadable) return std::nullopt;
    return NotificationText{(*stored)->text, (*stored)->sender};
  }
  auto processed = engine.process_message(conversation, mls::BytesView(data->data(), data->size()));
  if (!processed) return std::nullopt;
  // Saved before the kind of message is examined, since any processed message may have moved the
  // group's state on. If saving fails, nothing is shown or stored.
  if (!engine.save_state()) return std::nullopt;
  const auto* application = std::get_if<e2e::ProcessedApplication>(&*processed);
  if (!application) return std::nullopt;
  const e2e::DeviceCert* cert = application->sender.cert();
  if (!cert || cert->device_pub.empty()) return std::nullopt;
  // The sender is so far only what the caller was told. This check ties it to the identity key in
  // the credential, and both the stored row and the notification rely on it below.
  if (!e2e::credited_to(engine, sender, cert->identity_pub, cert->identity_pub)) return std::nullopt;
  const std::string_view plain(reinterpret_cast<const char*>(application->plaintext.data()),
                               application->plaintext.size());
  auto body = e2e::Body::deserialize(plain);
  if (!body) return std::nullopt;
  // An edit's text is shown but not stored here, so it does not become a message row of its own.
  if (!body->edits) {
    // Kept like the stream keeps it: a body the stream would refuse is shown, not stored.
    if (e2e::validate_body(*body)) {
      if (!engine.store_message(conversation, message, sender, at, *body, {}, false)) return std::nullopt;
    }
  }
  return NotificationText{std::move(body->text), sender};
}

}  // namespace

std::optional<std::string> preview_line(std::string_view text) {
  // Finds the first line that is not blank. With "\n  \nHi", start goes from 0 to 1 to 4, and "Hi"
  // is returned; a text of blank lines only gives no value.
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    line = unicode::trim(line);
    if (!line.empty()) {
      std::size_t pos = 0, n = 0;
      // Counts decoded characters, not bytes: a two-byte character moves pos by 2 and n by 1, so
      // the cut does not split it.
      while (n < preview_line_chars && pos < line.size()) {
        pos += unicode::decode_utf8_char(line, pos).length;
        ++n;
      }
      std::string out(line.substr(0, pos));
      // A line of exactly preview_line_chars characters ends with pos at its size and gets no
      // ellipsis.
      if (pos < line.size()) out += "\u2026";
      return out;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

runtime::asio::awaitable<std::optional<NotificationText>> notification_text(SharedState state, std::string server,
                                                                       std::string conversation, std::string message,
                                                                       std::string sender, std::string at,
                                                                       std::string ciphertext) {
  auto held = co_await hold_engine(state, server);
  if (!held) co_return std::nullopt;
  co_return stored_or_decrypted(**held, conversation, message, sender, at, ciphertext);
}

runtime::asio::awaitable<void> notify_new_message(SharedState state, background::NewMessageNotice notice) {
  std::optional<std::string> line, sender;
  if (notice.preview && notice.server && notice.ciphertext) {
    auto text = co_await notification_text(state, *notice.server, notice.conversation, notice.message, notice.sender,
                                           notice.at, *notice.ciphertext);
    if (text) {
      // The sender is set whenever a line is, which lets the title below use it after testing the
      // line alone. A blank text leaves the line empty, and the general text is shown.
      line = preview_line(text->text);
      sender = std::move(text->sender);
    }
  }
  std::string title = "Nimbrel", body = "New message";
  // Named as the person is recorded here, never by the server's display name: the event's
  // name is the server's to choose.
  if (notice.preview && line) {
    title = "New message from " + e2e::person_name(*sender);
    body = std::move(*line);
  }
  const std::string link = "nimbrel://messages?vault=" + notice.vault + "&conversation=" + notice.conversation;
  if (auto shown = desktop::show_notification(*state, title, body, link); !shown) {
    log::warn("nimbrel_lib::notify", "message notification not shown", {{"error", shown.error().message()}});
  }
}

}  // namespace nimbrel::app::messages
