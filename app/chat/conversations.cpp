/*
 * Carries out the chat operations on conversations kept either in the local database or on a
 * server. Apart from starting and listing, each operation asks locate_conversation which side
 * holds the conversation, then goes on with the store's calls or the server's. Starting picks the
 * side from the endpoint id, and listing merges both sides. A remembered route per server
 * conversation is written or dropped only after the server has agreed, and reading falls back on
 * it for the endpoint. The ChatResult functions are coroutines that take their arguments by value,
 * because they still use them after a suspension.
 */
#include "app/chat/conversations.h"

#include <set>
#include <utility>

#include "app/capture/text_rules.h"
#include "app/chat/chat_routes.h"
#include "app/chat/chat_server.h"
#include "app/chat/chat_store.h"
#include "app/chat/local_turn.h"
#include "app/records/ids.h"
#include "app/vaults/vault_files.h"
#include "libs/contracts/vault_path.h"
#include "platform/codec/base64.h"
#include "platform/codec/ulid.h"
#include "platform/json/answer.h"
#include "platform/json/record.h"
#include "platform/runtime/task.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::chat {
namespace {

namespace asio = runtime::asio;
using Json = nlohmann::json;

// The conversation with its messages, as a server-kept one is answered.
struct ConversationView {
  ConversationSummary conversation;
  // Null when the server's answer carries no "messages".
  Json messages;
};
// These two key names are also written by hand in device_conversation_with_messages, so a change
// here must be made there too or the two kinds of conversation answer differently.
constexpr auto json_record(json::tag_t<ConversationView>) {
  return json::record("ConversationView", json::required("conversation", &ConversationView::conversation),
                      json::required("messages", &ConversationView::messages));
}

// The element of a server's conversation list with that id.
const Json* listed_conversation(const Result<Json, ShellError>& list, const std::string& conversation) {
  // A failed listing counts as "not listed", so the caller keeps its plain summary instead of
  // failing.
  if (!list || !list->is_array()) return nullptr;
  for (const auto& item : *list) {
    if (item.is_object() && item.contains("id") && item["id"].is_string() &&
        item["id"].get<std::string>() == conversation) {
      // Points into the caller's list, which must outlive the use of the element.
      return &item;
    }
  }
  return nullptr;
}

ChatResult<Json> device_conversation_with_messages(SharedState state, std::string conversation) {
  // Loaded before any text is written, so an id without a row ends here as not_found.
  auto summary = co_await load_conversation(state->chat_db, conversation);
  if (!summary) co_return fail(std::move(summary.error()));
  // Written as text as the rows come: the same answer as ConversationView's value.
  json::TextWriter out;
  out.begin_object();
  out.key("conversation");
  out.value(*json::to_value(*summary));
  out.key("messages");
  auto written = co_await write_chat_messages(state->chat_db, conversation, out);
  // The half-written text is dropped with `out`; no partial answer leaves.
  if (!written) co_return fail(std::move(written.error()));
  out.end_object();
  co_return std::move(out).answer();
}

// asPage with ".md" added unless it already ends so (and is at least three bytes long).
std::string page_path(std::string_view as_page) {
  // "Notes/Milk" becomes "Notes/Milk.md", and "Notes/Milk.md" stays as it is. The ending matters
  // later, since numbered() cuts it off again.
  std::string path(as_page);
  if (!(path.size() >= 3 && path.ends_with(".md"))) path += ".md";
  return path;
}

std::string page_title(std::string_view path) {
  // Each ".md" at the end goes, not just the last: the file name "Milk.md.md" gives the title
  // "Milk". Without a file name the title is empty.
  std::string title = contracts::file_name(path).value_or("");
  while (title.ends_with(".md")) title.resize(title.size() - 3);
  return title;
}

// "Notes/Milk.md" -> "Notes/Milk 2.md".
std::string numbered(const std::string& path, int n) {
  // Cuts the last three bytes unseen, so `path` must end in ".md". Callers number from the first
  // path each time; feeding a result back in would give "Milk 2 3.md".
  return path.substr(0, path.size() - 3) + " " + std::to_string(n) + ".md";
}

// How many other names a filing tries when the page's own is taken.
constexpr int max_page_numbers = 1000;

// Files the newest usable answer as a new page. The answer, the vault and the path are all settled
// before the first write, so a refusal on any of them leaves the vault untouched.
ChatResult<Json> file_device_answer(SharedState state, chat_args::FileArgs args) {
  auto rows = co_await load_chat_messages(state->chat_db, args.conversation);
  if (!rows) co_return fail(std::move(rows.error()));
  std::optional<std::string> answer;
  // Walks from the newest row back, so questions, tool rows, failed answers and blank ones after
  // the last good answer are passed over.
  for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
    // An answer cut short or failed is no answer to keep as a page.
    if (it->role != "assistant" || it->error) continue;
    const std::string_view trimmed = unicode::trim(it->content);
    if (trimmed.empty()) continue;
    // Copied with the outer blanks gone, because the page text sets its own line breaks around it.
    answer = std::string(trimmed);
    break;
  }
  if (!answer) co_return fail(ShellError::bad_request("the conversation has no answer to file yet"));
  const std::string wanted = page_path(args.as_page);
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  auto path = checked_path(wanted);
  if (!path) co_return fail(std::move(path.error()));
  // Built once from the wanted path, so an answer that ends up in "Milk 2.md" still has the
  // heading "# Milk".
  const std::string text = "---\ntype: synthesis\ncreated: " + capture::local_date_text() + "\nsource: chat\n---\n# " +
                           page_title(*path) + "\n\n" + *answer + "\n";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // Created, never replaced: a page already at that name keeps its text and the answer goes
  // to the first free "{name} 2.md", "{name} 3.md" ...
  std::string target = *path;
  // `n` is the number for the next name, not the one being tried: the first round writes the
  // page's own name with n = 2. The last round, n = 1001, tries "{name} 1000.md", and a conflict
  // there is returned.
  for (int n = 2;; ++n) {
    // The zero asks for a create, so a name already taken comes back as conflict. Only that code
    // leads to another name; other failures end the filing at once.
    auto written = co_await write_vault_file(state, *vault, target, bytes, std::uint64_t{0});
    if (written) break;
    if (written.error().code != ErrorCode::conflict || n > max_page_numbers) co_return fail(std::move(written.error()));
    target = numbered(*path, n);
  }
  // The path really written, which may be a numbered one the caller did not ask for.
  co_return Json{{"path", target}};
}

}  // namespace

// Works out the decoded length from the text's length alone, without decoding. At most two "=" at
// the end are left out. Other characters are not looked at, so blanks or line breaks inside the
// text make the result larger.
std::size_t decoded_size(std::string_view text) {
  std::size_t pads = 0;
  while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
  // Full groups of four give three bytes, and a rest of two or three characters gives one or two.
  // "QUJD" is 4 / 4 * 3 = 3; "QQ==" leaves two characters, 0 + 6 / 4 = 1; "QUI=" leaves three, 0 +
  // 9 / 4 = 2.
  return (text.size() - pads) / 4 * 3 + ((text.size() - pads) % 4 * 3) / 4;
}

Result<std::vector<std::uint8_t>, ShellError> decode_upload_base64(std::string_view text) {
  auto bytes = codec::decode_base64_lenient(text);
  if (!bytes) return fail(ShellError::bad_request("not base64"));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// Both ids are parsed before either side is touched, so a malformed one creates nothing.
ChatResult<ConversationSummary> start_conversation(SharedState state, chat_args::StartArgs args) {
  auto endpoint = parse_endpoint_id(args.endpoint);
  if (!endpoint) co_return fail(std::move(endpoint.error()));
  if (args.vault) {
    // Only the form is checked here; the text as given is what gets stored or sent.
    if (auto vault = parse_vault_id(*args.vault); !vault) co_return fail(std::move(vault.error()));
  }
  // The default only fills the row and the summary. A server is sent args.title as it came,
  // possibly absent.
  const std::string title = args.title.value_or(std::string(default_conversation_title));
  if (endpoint->kind == EndpointKind::device) {
    ConversationSummary summary;
    summary.id = codec::Ulid::generate().to_string();
    summary.title = title;
    summary.vault = args.vault;
    summary.space = args.space;
    summary.endpoint = args.endpoint;
    summary.updated_at = chat_time_text();
    summary.where = "device";
    // The store gets a copy, so the same summary can be returned as the answer without reading the
    // row back.
    if (auto created = co_await create_conversation(state->chat_db, summary); !created) {
      co_return fail(std::move(created.error()));
    }
    co_return summary;
  }
  auto server = enrolled_server(*state, endpoint->server);
  if (!server) co_return fail(std::move(server.error()));
  auto answer = co_await start_server_conversation(state, server->url, args.title, args.vault);
  if (!answer) co_return fail(std::move(answer.error()));
  // The lookup is made on an object only; any other answer gets end() and is refused by the next
  // check.
  const auto id = answer->is_object() ? answer->find("id") : answer->end();
  if (!answer->is_object() || id == answer->end() || !id->is_string()) {
    co_return fail(ShellError::internal("the server did not name the conversation"));
  }
  const std::string conversation = id->get<std::string>();
  // Kept so that a later read can still name the endpoint when the server's listing does not lead
  // to one.
  remember_server_conversation(*state, conversation, server->url, args.endpoint);
  // Put together from the request rather than from the server's answer, of which only the id is
  // used.
  Json object{{"id", conversation}, {"title", title}, {"vault", args.vault ? Json(*args.vault) : Json()}};
  co_return server_conversation_summary(server->url, object, args.endpoint);
}

// Fails only when the local list fails; servers add what they can.
ChatResult<std::vector<ConversationSummary>> all_conversations(SharedState state) {
  auto local = co_await list_conversations(state->chat_db);
  if (!local) co_return fail(std::move(local.error()));
  std::set<std::string> mirrored;
  for (const auto& summary : *local) {
    // Collected first, so the server's copy of a mirrored conversation is left out below and the
    // conversation shows once, as its local row.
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
  // Spawned in full before the first join, so the wait is about that of the slowest server and not
  // the sum of them all.
  for (const auto& server : asked) lists.push_back(runtime::spawn_task(executor, list_server_conversations(state, server)));
  std::vector<ConversationSummary> all = std::move(*local);
  for (auto& list : lists) {
    auto listed = co_await list.join();
    // A server whose list fails is passed over, so it cannot hide the conversations of the others.
    if (!listed) continue;
    for (auto& summary : *listed) {
      if (!mirrored.contains(summary.id)) all.push_back(std::move(summary));
    }
  }
  // Needed after the merge, since the rows stand grouped by where they came from.
  sort_summaries_newest_first(all);
  co_return all;
}

// For a server conversation the messages are essential and the summary is not: a failed message
// read ends the call, while a failed listing only leaves the summary poorer.
ChatResult<Json> conversation_with_messages(SharedState state, std::string conversation) {
  auto located = co_await locate_conversation(state, conversation);
  if (!located) co_return fail(std::move(located.error()));
  if (std::holds_alternative<OnDevice>(*located)) {
    co_return co_await device_conversation_with_messages(std::move(state), std::move(conversation));
  }
  const std::string server = std::get<OnServer>(*located).server;
  auto asking = in_time(server_request_limit, server_conversation(state, server, conversation));
  auto answer = co_await std::move(asking);
  if (!answer) co_return fail(std::move(answer.error()));
  // The fallback, with nothing but the id and an empty endpoint, kept when the server has no
  // record or its list does not hold the conversation.
  ConversationSummary summary = server_conversation_summary(server, Json{{"id", conversation}}, "");
  if (auto record = server_of_url(*state, server)) {
    auto listing = in_time(server_request_limit, server_conversations(state, server));
    const auto list = co_await std::move(listing);
    if (const Json* element = listed_conversation(list, conversation)) {
      const auto providers = co_await fetch_server_providers(state, *record);
      std::string endpoint;
      const auto named = element->find("endpoint");
      // The server names the endpoint in its own terms; `providers` maps that name to the endpoint
      // id used here. A missing or non-text name counts as unmapped.
      const auto mapped = named != element->end() && named->is_string() ? providers.find(named->get<std::string>())
                                                                         : providers.end();
      if (mapped != providers.end()) {
        endpoint = mapped->second;
      } else if (auto route = server_conversation_route(*state, conversation)) {
        // Second choice, the endpoint remembered when the conversation was started or changed.
        // With neither, it stays empty.
        endpoint = route->endpoint;
      }
      summary = server_conversation_summary(server, *element, std::move(endpoint));
    }
  }
  Json messages = answer->is_object() && answer->contains("messages") ? std::move((*answer)["messages"]) : Json();
  co_return *json::to_value(ConversationView{.conversation = std::move(summary), .messages = std::move(messages)});
}

// A device conversation takes its messages and uploads with it, through the store's cascade.
ChatResult<void> remove_conversation(SharedState state, std::string conversation) {
  auto located = co_await locate_conversation(state, conversation);
  if (!located) co_return fail(std::move(located.error()));
  if (std::holds_alternative<OnDevice>(*located)) {
    co_return co_await delete_conversation(state->chat_db, std::move(conversation));
  }
  auto deleted = co_await delete_server_conversation(state, std::get<OnServer>(*located).server, conversation);
  if (!deleted) co_return fail(std::move(deleted.error()));
  // Only after the server has deleted it; a failed delete keeps the route, so the call can be
  // repeated.
  forget_server_conversation(*state, conversation);
  co_return Result<void, ShellError>{};
}

ChatResult<void> answer_question(SharedState state, chat_args::ConfirmArgs args) {
  auto located = co_await locate_conversation(state, args.conversation);
  if (!located) co_return fail(std::move(located.error()));
  if (std::holds_alternative<OnDevice>(*located)) {
    // False means that no question with this id is waiting, for instance because it was already
    // answered.
    if (!answer_local_question(*state, args.confirm, args.allow)) {
      co_return fail(ShellError::not_found("no such open question"));
    }
    co_return Result<void, ShellError>{};
  }
  auto sent = co_await confirm_server_question(state, std::get<OnServer>(*located).server, args.conversation,
                                               args.confirm, args.allow);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Result<void, ShellError>{};
}

ChatResult<Json> attach_file(SharedState state, chat_args::UploadArgs args) {
  auto located = co_await locate_conversation(state, args.conversation);
  if (!located) co_return fail(std::move(located.error()));
  // Set only for a device conversation; further down this decides between the store and the
  // server.
  std::optional<std::string> conversation;
  if (std::holds_alternative<OnDevice>(*located)) {
    // Makes a missing row fail as not_found before any decoding work.
    auto row = co_await load_conversation(state->chat_db, args.conversation);
    if (!row) co_return fail(std::move(row.error()));
    conversation = row->id;
  }
  // Judged on the text, before a large file is decoded into memory a second time.
  if (decoded_size(unicode::trim(args.bytes_base64)) > max_upload_bytes) {
    // A file of exactly the limit still passes. The check stands before the two sides part, so an
    // oversized file is not sent to a server either.
    co_return fail(ShellError::bad_request("the file is too large to attach"));
  }
  auto bytes = decode_upload_base64(args.bytes_base64);
  if (!bytes) co_return fail(std::move(bytes.error()));
  if (conversation) {
    const std::string id = codec::Ulid::generate().to_string();
    // Read before the bytes are moved into the store, after which the vector no longer tells the
    // size.
    const std::size_t size = bytes->size();
    if (auto stored = co_await store_upload(state->chat_db, id, *conversation, args.name, args.mime, std::move(*bytes));
        !stored) {
      co_return fail(std::move(stored.error()));
    }
    co_return Json{{"bytes", size}, {"id", id}, {"mime", args.mime}, {"name", args.name}};
  }
  co_return co_await upload_to_server(state, std::get<OnServer>(*located).server, args.conversation, args.name,
                                      args.mime, std::move(*bytes));
}

// Moves a conversation to another model on the side where it already lives; crossing between
// device and server, or between two servers, is a conflict.
ChatResult<std::string> change_endpoint(SharedState state, chat_args::EndpointSetArgs args) {
  auto endpoint = parse_endpoint_id(args.endpoint);
  if (!endpoint) co_return fail(std::move(endpoint.error()));
  auto located = co_await locate_conversation(state, args.conversation);
  if (!located) co_return fail(std::move(located.error()));
  if (std::holds_alternative<OnDevice>(*located)) {
    if (endpoint->kind != EndpointKind::device) {
      co_return fail(ShellError::conflict("a conversation on this device continues on a model on this device"));
    }
    // Asked before the write, so the row never gets a provider that is not set up at that moment.
    if (!offers_chat_provider(state->prefs().providers, endpoint->provider)) co_return fail(model_not_set_up());
    if (auto set = co_await set_conversation_endpoint(state->chat_db, args.conversation, args.endpoint); !set) {
      co_return fail(std::move(set.error()));
    }
    co_return std::move(args.endpoint);
  }
  const std::string server = std::get<OnServer>(*located).server;
  const ShellError elsewhere =
      ShellError::conflict("a conversation on a server continues on a model of that server");
  // Must come before the comparison below, which dereferences endpoint->server.
  if (endpoint->kind == EndpointKind::device) co_return fail(elsewhere);
  auto record = server_of_url(*state, server);
  // The location gives a URL while the endpoint id names a server id, so the record is needed to
  // compare the two.
  if (!record || record->server_id != *endpoint->server) co_return fail(elsewhere);
  // The server is sent only the provider part; the full endpoint id is kept on this side, in the
  // route written next.
  auto sent = co_await set_server_endpoint(state, server, args.conversation, endpoint->provider);
  if (!sent) co_return fail(std::move(sent.error()));
  remember_server_conversation(*state, args.conversation, server, args.endpoint);
  co_return std::move(args.endpoint);
}

ChatResult<Json> file_answer(SharedState state, chat_args::FileArgs args) {
  auto located = co_await locate_conversation(state, args.conversation);
  if (!located) co_return fail(std::move(located.error()));
  // The pointer looks into `located`, which lives until the coroutine ends, so it stays valid
  // across the await.
  if (const auto* server = std::get_if<OnServer>(&*located)) {
    // The server files it; a page name no vault could hold is refused before anything goes out.
    if (auto checked = checked_path(page_path(args.as_page)); !checked) co_return fail(std::move(checked.error()));
    // Sends as_page as it was given; the ".md" was added only for the check.
    co_return co_await file_on_server(state, server->server, args.conversation, args.as_page, args.vault);
  }
  co_return co_await file_device_answer(std::move(state), std::move(args));
}

}  // namespace nimbrel::app::chat
