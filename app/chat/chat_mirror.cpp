/*
 * Keeps a server copy of a device conversation in step by sending only what the copy has not yet
 * received. The stored mirror state acts as a cursor: its two counts are positions in the stored
 * order of messages and uploads, and they advance only after an import succeeds. chat_mirror
 * creates the copy or flips the flag, and push_mirror extends the copy. Both take the
 * conversation's lock first, because push_unlocked reads the state, sends and writes the state
 * back without locking anything itself.
 */
#include "app/chat/chat_mirror.h"

#include <algorithm>
#include <utility>

#include "app/chat/chat_routes.h"
#include "app/chat/chat_server.h"
#include "app/records/ids.h"
#include "app/server_access/server_api.h"
#include "platform/codec/base64.h"
#include "platform/json/record.h"
#include "platform/json/writer.h"
#include "platform/log/log.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app::chat {
namespace {

using Json = nlohmann::json;

// The provider part of an endpoint id: after its last ':'.
std::string import_endpoint(const std::string& endpoint) {
  // "a:b:c" gives "c", an id without a colon is returned whole, and one that ends in a colon gives
  // an empty string.
  const auto colon = endpoint.rfind(':');
  return colon == std::string::npos ? endpoint : endpoint.substr(colon + 1);
}

// Returns the text with its surrounding quotes. The replace handler turns invalid UTF-8 into the
// replacement character, where the default handler would throw.
std::string quoted(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The body of an import: `head`'s members, then "uploads" (the last key in byte order) with
// the uploads after the first `from`. The base64 texts go in as they are (they need no
// escaping), so that megabytes of them are not copied and escaped once more.
Result<std::string, ShellError> import_text(const Json& head, const std::vector<ChatUpload>& uploads, std::uint64_t from) {
  auto written = json::write_compact(head);
  if (!written) return fail(ShellError::from_json_error(written.error()));
  std::string text = std::move(*written);
  // Reopens the finished object so that one more member can follow, and the "]}" at the end closes
  // it again. A head of {"messages":[]} with no uploads to send becomes
  // {"messages":[],"uploads":[]}.
  text.pop_back();  // "}"
  std::size_t size = text.size() + 16;
  // Base64 writes 4 characters for every 3 bytes, so a 300-byte upload reserves 400 plus 128 for
  // its keys, id, type and name. This is an estimate: longer names only make the string grow.
  for (std::size_t i = from; i < uploads.size(); ++i) size += uploads[i].bytes.size() / 3 * 4 + 128;
  text.reserve(size);
  // An empty head is just "{" by now, and a comma after it would be invalid JSON.
  text += head.empty() ? "\"uploads\":[" : ",\"uploads\":[";
  for (std::size_t i = from; i < uploads.size(); ++i) {
    const ChatUpload& upload = uploads[i];
    // The first upload written is number `from`, not number 0, so the comma test compares with
    // `from`.
    if (i > from) text += ',';
    text += "{\"bytesBase64\":\"";
    text += codec::encode_base64(upload.bytes);
    text += "\",\"id\":" + quoted(upload.id) + ",\"mime\":" + quoted(upload.mime) + ",\"name\":" + quoted(upload.name) + "}";
  }
  text += "]}";
  return text;
}

// What an import sends before its uploads: a first import names the endpoint and title, a
// later one where its messages continue.
struct ImportHead {
  std::optional<std::string> endpoint{};
  std::optional<std::uint64_t> from{};
  std::vector<Json> messages{};
  std::optional<std::string> title{};
};
constexpr auto json_record(json::tag_t<ImportHead>) {
  return json::record("ImportHead", json::optional("endpoint", &ImportHead::endpoint),
                      json::optional("from", &ImportHead::from), json::required("messages", &ImportHead::messages),
                      json::optional("title", &ImportHead::title));
}
Json head_json(ImportHead head) {
  // Strings, a number and parsed values: nothing here can fail to be written.
  return *json::to_value(head);
}

struct UploadView {
  std::string bytes_base64{};
  std::string id{};
  std::string mime{};
  std::string name{};
};
constexpr auto json_record(json::tag_t<UploadView>) {
  return json::record("UploadView", json::required("bytesBase64", &UploadView::bytes_base64),
                      json::required("id", &UploadView::id), json::required("mime", &UploadView::mime),
                      json::required("name", &UploadView::name));
}

// Depends on the recorded id and not on the flag, so turning the mirror off still names the copy
// that remains on record.
Json mirror_answer(const MirrorState& state) {
  if (!state.server_conversation) return Json::object();
  return Json{{"serverConversation", *state.server_conversation}};
}

// The caller must hold the conversation's mirror lock. Two overlapping runs would read the same
// counts, send the same messages twice and overwrite each other's state. chat_mirror calls this
// directly because it already holds that lock.
asio::awaitable<Result<void, ShellError>> push_unlocked(SharedState state, std::string conversation) {
  auto mirror = co_await mirror_state(state->chat_db, conversation);
  if (!mirror) co_return fail(std::move(mirror.error()));
  if (!mirror->mirror || !mirror->mirror_server || !mirror->server_conversation) co_return Result<void, ShellError>{};
  auto messages = co_await chat_messages_from(state, conversation, mirror->mirrored_messages);
  if (!messages) co_return fail(std::move(messages.error()));
  auto uploads = co_await load_uploads(state->chat_db, conversation);
  if (!uploads) co_return fail(std::move(uploads.error()));
  // The recorded count can exceed the uploads now stored, and the unsigned subtraction below would
  // then wrap. With 5 recorded and 3 stored, `skipped` is 3 and nothing is sent.
  const std::uint64_t skipped = std::min<std::uint64_t>(mirror->mirrored_uploads, uploads->size());
  const std::uint64_t sent_uploads = uploads->size() - skipped;
  if (messages->empty() && sent_uploads == 0) co_return Result<void, ShellError>{};
  // Counted before the vector is moved into the head.
  const std::uint64_t sent_messages = messages->size();
  const Json head = head_json({.from = mirror->mirrored_messages, .messages = std::move(*messages)});
  auto body = import_text(head, *uploads, skipped);
  if (!body) co_return fail(std::move(body.error()));
  auto sent = co_await import_into_server_conversation(state, *mirror->mirror_server, *mirror->server_conversation,
                                                         std::move(*body));
  if (!sent) {
    // Only not_found clears the mirror state. After any other error the counts stay as they were,
    // so the next push starts from the same place. The caller gets the server's error even when
    // the reset succeeds.
    if (sent.error().code != ErrorCode::not_found) co_return fail(std::move(sent.error()));
    auto reset = co_await set_mirror_state(state->chat_db, conversation, MirrorState{});
    if (!reset) co_return fail(std::move(reset.error()));
    co_return fail(std::move(sent.error()));
  }
  // Adds what was sent instead of counting the tables again, so a message stored while the import
  // was under way is left for the next push. With 10 messages and 2 uploads recorded, sending 3
  // and 1 records 13 and 3.
  MirrorState advanced = *mirror;
  advanced.mirrored_messages += sent_messages;
  advanced.mirrored_uploads += sent_uploads;
  co_return co_await set_mirror_state(state->chat_db, conversation, std::move(advanced));
}

}  // namespace

// A row without a time sends an empty string, so "at" is present in every message. Stored tool
// results are not part of what is sent.
Json mirror_message_json(const ChatMessageRow& row) {
  return Json{{"at", row.at.value_or("")},
              {"citations", row.citations},
              {"content", row.content},
              {"role", row.role},
              {"toolCalls", row.tool_calls}};
}

// import_text writes the same four members by hand, so a change to an upload's shape has to be
// made in both places.
Json mirror_upload_json(const ChatUpload& upload) {
  return *json::to_value(UploadView{codec::encode_base64(upload.bytes), upload.id, upload.mime, upload.name});
}

asio::awaitable<Result<std::vector<Json>, ShellError>> chat_messages_from(SharedState state, std::string conversation,
                                                                          std::uint64_t from) {
  auto rows = co_await load_chat_messages_from(state->chat_db, std::move(conversation), from);
  if (!rows) co_return fail(std::move(rows.error()));
  std::vector<Json> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(mirror_message_json(row));
  co_return out;
}

asio::awaitable<Result<std::vector<Json>, ShellError>> chat_uploads_from(SharedState state, std::string conversation,
                                                                         std::uint64_t from) {
  auto uploads = co_await load_uploads(state->chat_db, std::move(conversation));
  if (!uploads) co_return fail(std::move(uploads.error()));
  std::vector<Json> out;
  // Starts at the end when `from` is past it: 7 with 3 stored uploads gives an empty list. All
  // uploads are loaded first and the skipping happens here.
  for (std::size_t i = from < uploads->size() ? static_cast<std::size_t>(from) : uploads->size(); i < uploads->size(); ++i) {
    out.push_back(mirror_upload_json((*uploads)[i]));
  }
  co_return out;
}

// Finds or creates the conversation's mutex. The lock on the map lasts only for this lookup, and
// the shared pointer keeps the mutex usable after that lock is released.
std::shared_ptr<runtime::AsyncMutex> mirror_lock(AppState& state, const std::string& conversation) {
  auto locks = state.mirror_locks.lock();
  if (!locks) return std::make_shared<runtime::AsyncMutex>();  // poisoned: no serialising, no failure
  auto& slot = (**locks)[conversation];
  if (!slot) slot = std::make_shared<runtime::AsyncMutex>();
  return slot;
}

asio::awaitable<Result<void, ShellError>> push_mirror(SharedState state, std::string conversation) {
  // Declared before `held`, so the guard is destroyed first and the mutex outlives it.
  const auto lock = mirror_lock(*state, conversation);
  auto held = co_await lock->lock();
  if (!held) co_return fail(ShellError::internal("mirror lock"));
  co_return co_await push_unlocked(std::move(state), std::move(conversation));
}

asio::awaitable<void> push_mirror_after_turn(SharedState state, std::string conversation,
                                             std::chrono::milliseconds limit) {
  // The result has two layers: the outer one is empty on a timeout, and the inner one is the
  // push's own outcome. The outer layer has to be tested before it is dereferenced. `conversation`
  // is copied into the push because the log lines still need it.
  auto pushed = co_await runtime::with_timeout(limit, push_mirror(state, conversation));
  if (!pushed) {
    log::warn(mirror_log_target, "chat mirror timed out", {{"conversation", conversation}});
  } else if (!*pushed) {
    log::warn(mirror_log_target, "chat mirror not updated",
              {{"conversation", conversation}, {"error", pushed->error().message()}});
  }
}

Result<std::string, ShellError> choose_mirror_server(AppState& state, const ConversationSummary& summary) {
  const Prefs prefs = state.prefs();
  // A vault id that does not parse, a vault missing from the registry and a vault whose server is
  // not enrolled all fall through to the first enrolled server.
  if (summary.vault) {
    if (auto vault = parse_vault_id(*summary.vault)) {
      for (const auto& record : vault_records(state.registry)) {
        if (record.id != *vault) continue;
        if (server_of_url(state, record.server)) return record.server;
        break;
      }
    }
  }
  if (prefs.servers.empty()) return fail(ShellError::not_found("this device is not enrolled on any server"));
  return prefs.servers.front().url;
}

asio::awaitable<Result<Json, ShellError>> chat_mirror(SharedState state, chat_mirror_args::MirrorArgs args) {
  auto located = co_await locate_conversation(state, args.conversation);
  if (!located) co_return fail(std::move(located.error()));
  if (std::holds_alternative<OnServer>(*located)) {
    co_return fail(ShellError::bad_request(
        "only a conversation on this device can be synced; a server conversation already lives there"));
  }
  // `summary` is a copy in the coroutine's frame, so the reference `id` stays valid across every
  // suspension below.
  const ConversationSummary summary = std::get<OnDevice>(*located).summary;
  const std::string& id = summary.id;

  const auto lock = mirror_lock(*state, id);
  auto held = co_await lock->lock();
  if (!held) co_return fail(ShellError::internal("mirror lock"));

  // Read only once the lock is held, since an operation that was waited for may have changed the
  // state.
  auto mirror = co_await mirror_state(state->chat_db, id);
  if (!mirror) co_return fail(std::move(mirror.error()));

  // Covers turning off, with or without a copy, and turning on again when a copy exists. Reusing
  // the recorded copy means that off followed by on does not create a second one.
  if (!args.enabled || mirror->server_conversation) {
    MirrorState flagged = *mirror;
    flagged.mirror = args.enabled;
    if (auto written = co_await set_mirror_state(state->chat_db, id, flagged); !written) {
      co_return fail(std::move(written.error()));
    }
    if (!args.enabled) co_return mirror_answer(flagged);
    // The flag must be stored first: push_unlocked reads the state again and sends nothing while
    // the mirror is off. If the copy is gone, the state is cleared and this call fails, so the
    // next turn-on makes a new copy.
    if (auto pushed = co_await push_unlocked(state, id); !pushed) co_return fail(std::move(pushed.error()));
    auto after = co_await mirror_state(state->chat_db, id);
    if (!after) co_return fail(std::move(after.error()));
    co_return mirror_answer(*after);
  }

  auto server = choose_mirror_server(*state, summary);
  if (!server) co_return fail(std::move(server.error()));
  // A first import starts at message 0 and upload 0 and carries the whole conversation in one
  // body.
  auto messages = co_await chat_messages_from(state, id, 0);
  if (!messages) co_return fail(std::move(messages.error()));
  auto uploads = co_await load_uploads(state->chat_db, id);
  if (!uploads) co_return fail(std::move(uploads.error()));
  const std::uint64_t sent_messages = messages->size();
  const std::uint64_t sent_uploads = uploads->size();
  const Json head = head_json(
      {.endpoint = import_endpoint(summary.endpoint), .messages = std::move(*messages), .title = summary.title});
  auto body = import_text(head, *uploads, 0);
  if (!body) co_return fail(std::move(body.error()));
  auto imported = co_await import_server_conversation(state, *server, std::move(*body));
  if (!imported) co_return fail(std::move(imported.error()));
  // An answer that is not an object takes end() as a placeholder, and the check below rejects it
  // before `copy` is looked at.
  const auto copy = imported->is_object() ? imported->find("id") : imported->end();
  if (!imported->is_object() || copy == imported->end() || !copy->is_string()) {
    co_return fail(ShellError::internal("the server did not name the copy"));
  }
  // Recorded only after the server has named the copy, so any earlier failure leaves the stored
  // state untouched. The counts are those of the lists that were sent.
  MirrorState on{true, *server, copy->get<std::string>(), sent_messages, sent_uploads};
  if (auto written = co_await set_mirror_state(state->chat_db, id, on); !written) {
    co_return fail(std::move(written.error()));
  }
  co_return mirror_answer(on);
}

}  // namespace nimbrel::app::chat
