#include "app/commands/chat_commands.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

#include "app/chat/chat_mirror.h"
#include "app/chat/chat_store.h"
#include "app/chat/local_turn.h"
#include "app/chat/running_turns.h"
#include "app/chat/send_turn.h"
#include "app/records/ids.h"
#include "app/server_access/server_api.h"
#include "app/startup/state_construction.h"
#include "libs/agent/prompts.h"
#include "libs/syncclient/events/events_socket.h"
#include "platform/codec/base64.h"
#include "platform/codec/ulid.h"
#include "platform/json/answer.h"
#include "platform/json/record.h"
#include "platform/runtime/task.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::commands {
namespace {

using Json = nlohmann::json;
using chat::EndpointKind;
using chat::OnDevice;
using chat::OnServer;


// A conversation started on a server.
struct ServerConversationBody {
  std::optional<std::string> title;
  std::optional<std::string> vault;
};
constexpr auto json_record(json::tag_t<ServerConversationBody>) {
  return json::record("ServerConversationBody", json::optional("title", &ServerConversationBody::title),
                      json::optional("vault", &ServerConversationBody::vault));
}

// chat_get: the conversation's summary and its messages (as the server sent them for a
// server-kept one; null when it sent none).
struct ConversationView {
  ConversationSummary conversation;
  Json messages;
};
constexpr auto json_record(json::tag_t<ConversationView>) {
  return json::record("ConversationView", json::required("conversation", &ConversationView::conversation),
                      json::required("messages", &ConversationView::messages));
}

std::string trimmed_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The first record whose url equals the address without its trailing "/".
std::optional<ServerRecord> server_of_url(AppState& state, const std::string& url) {
  const std::string trimmed = trimmed_url(url);
  for (auto& record : state.prefs().servers) {
    if (record.url == trimmed) return std::move(record);
  }
  return std::nullopt;
}

}  // namespace

std::size_t decoded_size(std::string_view text) {
  std::size_t pads = 0;
  while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
  return (text.size() - pads) / 4 * 3 + ((text.size() - pads) % 4 * 3) / 4;
}

Result<std::vector<std::uint8_t>, ShellError> decode_upload_base64(std::string_view text) {
  auto bytes = codec::decode_base64_lenient(text);
  if (!bytes) return fail(ShellError::bad_request("not base64"));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::string sanitize_header_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '"') c = '_';
  }
  return out;
}

// ---- chat_start ----

ChatRecord<ConversationSummary> chat_start(SharedState state, chat::chat_args::StartArgs args) {
  auto endpoint = chat::parse_endpoint_id(args.endpoint);
  if (!endpoint) co_return fail(std::move(endpoint.error()));
  if (args.vault) {
    if (auto vault = parse_vault_id(*args.vault); !vault) co_return fail(std::move(vault.error()));
  }
  const std::string title = args.title.value_or(std::string(default_conversation_title));
  if (endpoint->kind == EndpointKind::device) {
    ConversationSummary summary;
    summary.id = codec::Ulid::generate().to_string();
    summary.title = title;
    summary.vault = args.vault;
    summary.space = args.space;
    summary.endpoint = args.endpoint;
    summary.updated_at = chat::chat_time_text();
    summary.where = "device";
    if (auto created = co_await chat::create_conversation(state->chat_db, summary); !created) {
      co_return fail(std::move(created.error()));
    }
    co_return summary;
  }
  auto server = chat::enrolled_server(*state, endpoint->server);
  if (!server) co_return fail(std::move(server.error()));
  Json body = *json::to_value(ServerConversationBody{.title = args.title, .vault = args.vault});
  auto answer = co_await api_send(state, server->url, "POST", "/chat/conversations", std::move(body));
  if (!answer) co_return fail(std::move(answer.error()));
  const auto id = answer->is_object() ? answer->find("id") : answer->end();
  if (!answer->is_object() || id == answer->end() || !id->is_string()) {
    co_return fail(ShellError::internal("the server did not name the conversation"));
  }
  const std::string conversation = id->get<std::string>();
  chat::remember_server_conversation(*state, conversation, server->url, args.endpoint);
  Json object{{"id", conversation}, {"title", title}, {"vault", args.vault ? Json(*args.vault) : Json()}};
  co_return chat::server_conversation_summary(server->url, object, args.endpoint);
}

// ---- chat_list ----

ChatRecord<std::vector<ConversationSummary>> chat_list(SharedState state, Empty) {
  auto local = co_await chat::list_conversations(state->chat_db);
  if (!local) co_return fail(std::move(local.error()));
  std::set<std::string> mirrored;
  for (const auto& summary : *local) {
    if (summary.server_conversation) mirrored.insert(*summary.server_conversation);
  }
  std::vector<ServerRecord> asked;
  for (auto& server : state->prefs().servers) {
    if (state->server_state(server.url) != ServerStatus::expired) asked.push_back(std::move(server));
  }
  // Every server at once, joined in settings order.
  const auto executor = co_await asio::this_coro::executor;
  std::vector<runtime::TaskHandle<std::vector<ConversationSummary>>> lists;
  lists.reserve(asked.size());
  for (const auto& server : asked) lists.push_back(runtime::spawn_task(executor, chat::list_server_conversations(state, server)));
  std::vector<ConversationSummary> all = std::move(*local);
  for (auto& list : lists) {
    auto listed = co_await list.join();
    if (!listed) continue;
    for (auto& summary : *listed) {
      if (!mirrored.contains(summary.id)) all.push_back(std::move(summary));
    }
  }
  chat::sort_summaries_newest_first(all);
  co_return all;
}

// ---- chat_get ----

asio::awaitable<ChatAnswer> chat_get(SharedState state, chat::chat_args::ConversationArgs args) {
  auto located = co_await chat::locate_conversation(state, args.conversation);
  if (!located) co_return fail(std::move(located.error()));
  if (std::holds_alternative<OnDevice>(*located)) {
    auto summary = co_await chat::load_conversation(state->chat_db, args.conversation);
    if (!summary) co_return fail(std::move(summary.error()));
    // Written as text as the rows come: the same answer as ConversationView's value.
    json::TextWriter out;
    out.begin_object();
    out.key("conversation");
    out.value(*json::to_value(*summary));
    out.key("messages");
    auto written = co_await chat::write_chat_messages(state->chat_db, args.conversation, out);
    if (!written) co_return fail(std::move(written.error()));
    out.end_object();
    co_return std::move(out).answer();
  }
  const std::string server = std::get<OnServer>(*located).server;
  auto path = chat::conversation_path(args.conversation);
  if (!path) co_return fail(std::move(path.error()));
  auto answer = co_await chat::api_send_in_time(state, server, "GET", *path, std::nullopt, chat::server_request_limit);
  if (!answer) co_return fail(std::move(answer.error()));
  ConversationSummary summary = chat::server_conversation_summary(server, Json{{"id", args.conversation}}, "");
  if (auto record = server_of_url(*state, server)) {
    auto list = co_await chat::api_send_in_time(state, server, "GET", "/chat/conversations", std::nullopt,
                                               chat::server_request_limit);
    const Json* element = nullptr;
    if (list && list->is_array()) {
      for (const auto& item : *list) {
        if (item.is_object() && item.contains("id") && item["id"].is_string() &&
            item["id"].get<std::string>() == args.conversation) {
          element = &item;
          break;
        }
      }
    }
    if (element) {
      const auto providers = co_await chat::fetch_server_providers(state, *record);
      std::string endpoint;
      const auto named = element->find("endpoint");
      const auto mapped = named != element->end() && named->is_string() ? providers.find(named->get<std::string>())
                                                                         : providers.end();
      if (mapped != providers.end()) {
        endpoint = mapped->second;
      } else if (auto route = chat::server_conversation_route(*state, args.conversation)) {
        endpoint = route->endpoint;
      }
      summary = chat::server_conversation_summary(server, *element, std::move(endpoint));
    }
  }
  Json messages = answer->is_object() && answer->contains("messages") ? std::move((*answer)["messages"]) : Json();
  co_return *json::to_value(ConversationView{.conversation = std::move(summary), .messages = std::move(messages)});
}

// ---- chat_delete ----

ChatRecord<Empty> chat_delete(SharedState state, chat::chat_args::ConversationArgs args) {
  auto located = co_await chat::locate_conversation(state, args.conversation);
  if (!located) co_return fail(std::move(located.error()));
  if (std::holds_alternative<OnDevice>(*located)) {
    if (auto deleted = co_await chat::delete_conversation(state->chat_db, args.conversation); !deleted) {
      co_return fail(std::move(deleted.error()));
    }
    co_return Empty{};
  }
  auto path = chat::conversation_path(args.conversation);
  if (!path) co_return fail(std::move(path.error()));
  auto deleted = co_await api_send(state, std::get<OnServer>(*located).server, "DELETE", *path);
  if (!deleted) co_return fail(std::move(deleted.error()));
  chat::forget_server_conversation(*state, args.conversation);
  co_return Empty{};
}

// ---- chat_send, chat_confirm ----

ChatRecord<Empty> chat_send(SharedState state, chat::chat_args::SendArgs args) {
  auto sent = co_await chat::send_turn(std::move(state), std::move(args));
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Empty{};
}

ChatRecord<Empty> chat_confirm(SharedState state, chat::chat_args::ConfirmArgs args) {
  auto located = co_await chat::locate_conversation(state, args.conversation);
  if (!located) co_return fail(std::move(located.error()));
  if (std::holds_alternative<OnDevice>(*located)) {
    if (!chat::answer_local_question(*state, args.confirm, args.allow)) {
      co_return fail(ShellError::not_found("no such open question"));
    }
    co_return Empty{};
  }
  auto path = chat::conversation_path(args.conversation);
  if (!path) co_return fail(std::move(path.error()));
  Json body{{"allow", args.allow}, {"confirm", args.confirm}};
  auto sent = co_await api_send(state, std::get<OnServer>(*located).server, "POST", *path + "/confirm", std::move(body));
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Empty{};
}

// ---- chat_upload ----

asio::awaitable<ChatAnswer> chat_upload(SharedState state, chat::chat_args::UploadArgs args) {
  auto located = co_await chat::locate_conversation(state, args.conversation);
  if (!located) co_return fail(std::move(located.error()));
  std::optional<std::string> conversation;
  if (std::holds_alternative<OnDevice>(*located)) {
    auto row = co_await chat::load_conversation(state->chat_db, args.conversation);
    if (!row) co_return fail(std::move(row.error()));
    conversation = row->id;
  }
  // Judged on the text, before a large file is decoded into memory a second time.
  if (decoded_size(unicode::trim(args.bytes_base64)) > max_upload_bytes) {
    co_return fail(ShellError::bad_request("the file is too large to attach"));
  }
  auto bytes = decode_upload_base64(args.bytes_base64);
  if (!bytes) co_return fail(std::move(bytes.error()));
  if (conversation) {
    const std::string id = codec::Ulid::generate().to_string();
    const std::size_t size = bytes->size();
    if (auto stored = co_await chat::store_upload(state->chat_db, id, *conversation, args.name, args.mime,
                                                  std::move(*bytes));
        !stored) {
      co_return fail(std::move(stored.error()));
    }
    co_return Json{{"bytes", size}, {"id", id}, {"mime", args.mime}, {"name", args.name}};
  }
  auto path = chat::conversation_path(args.conversation);
  if (!path) co_return fail(std::move(path.error()));
  const std::string boundary = "nimbrel" + codec::Ulid::generate().to_string();
  std::string body;
  body.reserve(bytes->size() + 256);
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"file\"; filename=\"")
      .append(sanitize_header_text(args.name))
      .append("\"\r\n");
  body.append("Content-Type: ").append(sanitize_header_text(args.mime)).append("\r\n\r\n");
  body.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  body.append("\r\n--").append(boundary).append("--\r\n");
  auto request = co_await api_request(state, std::get<OnServer>(*located).server, "POST", *path + "/uploads");
  if (!request) co_return fail(std::move(request.error()));
  request->header("content-type", "multipart/form-data; boundary=" + boundary);
  request->set_body(std::move(body));
  co_return co_await request_json(state->http, std::move(*request));
}

// ---- chat_endpoint_set ----

ChatRecord<ConversationEndpoint> chat_endpoint_set(SharedState state, chat::chat_args::EndpointSetArgs args) {
  auto endpoint = chat::parse_endpoint_id(args.endpoint);
  if (!endpoint) co_return fail(std::move(endpoint.error()));
  auto located = co_await chat::locate_conversation(state, args.conversation);
  if (!located) co_return fail(std::move(located.error()));
  if (std::holds_alternative<OnDevice>(*located)) {
    if (endpoint->kind != EndpointKind::device) {
      co_return fail(ShellError::conflict("a conversation on this device continues on a model on this device"));
    }
    if (!chat::offers_chat_provider(state->prefs().providers, endpoint->provider)) co_return fail(model_not_set_up());
    if (auto set = co_await chat::set_conversation_endpoint(state->chat_db, args.conversation, args.endpoint); !set) {
      co_return fail(std::move(set.error()));
    }
    co_return ConversationEndpoint{args.endpoint};
  }
  const std::string server = std::get<OnServer>(*located).server;
  const ShellError elsewhere =
      ShellError::conflict("a conversation on a server continues on a model of that server");
  if (endpoint->kind == EndpointKind::device) co_return fail(elsewhere);
  auto record = server_of_url(*state, server);
  if (!record || record->server_id != *endpoint->server) co_return fail(elsewhere);
  auto path = chat::conversation_path(args.conversation);
  if (!path) co_return fail(std::move(path.error()));
  Json body = *json::to_value(ConversationEndpoint{endpoint->provider});
  auto sent = co_await api_send(state, server, "PUT", *path + "/endpoint", std::move(body));
  if (!sent) co_return fail(std::move(sent.error()));
  chat::remember_server_conversation(*state, args.conversation, server, args.endpoint);
  co_return ConversationEndpoint{args.endpoint};
}

ChatRecord<ChatMirror> chat_mirror_command(SharedState state, chat::chat_mirror_args::MirrorArgs args) {
  auto mirrored = co_await chat::chat_mirror(std::move(state), std::move(args));
  if (!mirrored) co_return fail(std::move(mirrored.error()));
  ChatMirror answer;
  if (const auto copy = mirrored->find("serverConversation"); copy != mirrored->end() && copy->is_string()) {
    answer.server_conversation = copy->get<std::string>();
  }
  co_return answer;
}

namespace {
constexpr CommandRow chat_rows[] = {
    command<&chat_start>("chat_start"),
    command<&chat_list>("chat_list"),
    command<&chat_get, StoredConversation>("chat_get"),
    command<&chat_delete>("chat_delete"),
    command<&chat_send>("chat_send"),
    command<&chat_confirm>("chat_confirm"),
    command<&chat_upload, ChatUpload>("chat_upload"),
    command<&chat_endpoint_set>("chat_endpoint_set"),
    command<&chat_file, FiledPage>("chat_file"),
    command<&endpoints_list>("endpoints_list"),
    command<&chat_mirror_command>("chat_mirror"),
    command<&capture_chat>("capture_chat"),
};
}  // namespace

CommandRows chat_command_rows() noexcept { return chat_rows; }

}  // namespace nimbrel::app::commands
