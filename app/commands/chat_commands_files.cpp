// chat_file (an answer filed as a page) and endpoints_list (the models a conversation can use,
// with the vaults each may work with).
#include <utility>

#include "app/capture/text_rules.h"
#include "app/chat/chat_store.h"
#include "app/commands/chat_commands.h"
#include "app/spaces/spaces.h"
#include "app/server_access/server_api.h"
#include "app/state/keychain_task.h"
#include "app/vaults/vault_files.h"
#include "app/vaults/vault_lookup.h"
#include "libs/contracts/vault_path.h"
#include "platform/json/record.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::commands {
namespace {

// A server-kept conversation's answer filed as a page by its server.
struct FileAnswerBody {
  std::string as_page;
  std::string vault;
};
constexpr auto json_record(json::tag_t<FileAnswerBody>) {
  return json::record("FileAnswerBody", json::required("asPage", &FileAnswerBody::as_page),
                      json::required("vault", &FileAnswerBody::vault));
}

using Json = nlohmann::json;
using chat::EndpointKind;

// asPage with ".md" added unless it already ends so (and is at least three bytes long).
std::string page_path(std::string_view as_page) {
  std::string path(as_page);
  // The size test comes first, though ends_with alone already fails on shorter text. "Milk"
  // becomes "Milk.md", "Milk.md" stays, and "Milk.MD" becomes "Milk.MD.md" because the comparison
  // is case-sensitive.
  if (!(path.size() >= 3 && path.ends_with(".md"))) path += ".md";
  return path;
}

std::string page_title(std::string_view path) {
  // Strips the suffix repeatedly, so "Notes/Milk.md.md" gives "Milk". A path without a file name
  // gives an empty title instead of an error.
  std::string title = contracts::file_name(path).value_or("");
  while (title.ends_with(".md")) title.resize(title.size() - 3);
  return title;
}

// "Notes/Milk.md" -> "Notes/Milk 2.md".
std::string numbered(const std::string& path, int n) {
  // Cuts three bytes without looking at them, so the path must already end in ".md".
  return path.substr(0, path.size() - 3) + " " + std::to_string(n) + ".md";
}

// How many other names a filing tries when the page's own is taken.
constexpr int max_page_numbers = 1000;

// A model endpoint before its vaults are worked out. The server is empty for the device kind and
// set for the other two; vault_refusal dereferences it for the owner kind, so that must hold. The
// entries are built by position, which makes the field order matter.
struct ListedEndpoint {
  EndpointKind kind;
  std::optional<codec::Ulid> server;
  std::string provider;
  std::string label;
};

// Allowed, or the reason it is not.
std::optional<std::string_view> vault_refusal(AppState& state, const ListedEndpoint& endpoint, const codec::Ulid& vault) {
  // Tested before any access rule, so a vault this device does not have open reads "offline" for
  // every kind of endpoint.
  if (!state.vault(vault)) return "offline";
  const auto access = vault_access(*state.access, vault);
  if (!access) {
    // A vault without an access entry is this device's alone.
    if (endpoint.kind == EndpointKind::device) return std::nullopt;
    return endpoint.kind == EndpointKind::server ? "policy" : "not_offered";
  }
  // Owning the vault overrides both allow flags below, but it does not help an endpoint of the
  // owner kind, which is judged by the vault's home server alone.
  const bool owner = access->via == VaultVia::owner;
  switch (endpoint.kind) {
    case EndpointKind::device: return owner || access->allow_device ? std::nullopt : std::optional<std::string_view>("policy");
    case EndpointKind::server:
      return owner || access->allow_my_server ? std::nullopt : std::optional<std::string_view>("policy");
    case EndpointKind::owner: break;
  }
  // Another person's model may work only with vaults whose home is the server offering that model.
  return access->home_server_id == *endpoint.server ? std::nullopt : std::optional<std::string_view>("not_offered");
}

// Gives nothing both for an absent key and for a value that is not text, so callers treat a
// malformed field like a missing one.
std::optional<std::string> text_of(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// ---- chat_file ----

asio::awaitable<ChatAnswer> chat_file(SharedState state, chat::chat_args::FileArgs args) {
  auto located = co_await chat::locate_conversation(state, args.conversation);
  if (!located) co_return fail(std::move(located.error()));
  if (const auto* server = std::get_if<chat::OnServer>(&*located)) {
    // The server files it; a page name no vault could hold is refused before anything goes out.
    if (auto checked = checked_path(page_path(args.as_page)); !checked) co_return fail(std::move(checked.error()));
    auto path = chat::conversation_path(args.conversation);
    if (!path) co_return fail(std::move(path.error()));
    // The page name goes out as the caller gave it; the ".md" form above serves only for the
    // check. "Milk" is checked as "Milk.md" but sent as "Milk".
    Json body = *json::to_value(FileAnswerBody{.as_page = args.as_page, .vault = args.vault});
    co_return co_await api_send(state, server->server, "POST", *path + "/file", std::move(body));
  }
  auto rows = co_await chat::load_chat_messages(state->chat_db, args.conversation);
  if (!rows) co_return fail(std::move(rows.error()));
  std::optional<std::string> answer;
  // Walks from the end, so the last assistant message with visible text is filed; one holding only
  // white space is passed over for an earlier one.
  for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
    if (it->role != "assistant") continue;
    const std::string_view trimmed = unicode::trim(it->content);
    if (trimmed.empty()) continue;
    answer = std::string(trimmed);
    break;
  }
  if (!answer) co_return fail(ShellError::bad_request("the conversation has no answer to file yet"));
  const std::string wanted = page_path(args.as_page);
  auto vault = command_vault(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  auto path = checked_path(wanted);
  if (!path) co_return fail(std::move(path.error()));
  // The heading comes from the checked path, and stays the same when the page ends up under a
  // numbered name: "Milk 2.md" still opens with "# Milk".
  const std::string text = "---\ntype: synthesis\ncreated: " + capture::local_date_text() + "\nsource: chat\n---\n# " +
                           page_title(*path) + "\n\n" + *answer + "\n";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // Created, never replaced: a page already at that name keeps its text and the answer goes
  // to the first free "{name} 2.md", "{name} 3.md" ...
  std::string target = *path;
  for (int n = 2;; ++n) {
    auto written = co_await write_vault_file(state, *vault, target, bytes, std::uint64_t{0});
    if (written) break;
    // Only a conflict moves on to another name; any other error ends the filing at once. The check
    // runs before the next name is made, so at n = 1000 the name "{name} 1000.md" is prepared, and
    // a conflict on it at n = 1001 is returned.
    if (written.error().code != ErrorCode::conflict || n > max_page_numbers) co_return fail(std::move(written.error()));
    target = numbered(*path, n);
  }
  // Answers the path really written, which can differ from the one asked for.
  co_return Json{{"path", target}};
}

// ---- endpoints_list ----

ChatRecord<std::vector<ModelEndpoint>> endpoints_list(SharedState state, chat::chat_args::EndpointsArgs args) {
  std::vector<codec::Ulid> scope;
  // With a space named, only its vaults are judged, and failing to resolve it fails the command.
  // Without one, every vault in the registry is judged.
  if (args.space) {
    auto vaults = co_await spaces::space_vaults(state, *args.space);
    if (!vaults) co_return fail(std::move(vaults.error()));
    scope = std::move(*vaults);
  } else {
    for (const auto& record : vault_records(state->registry)) scope.push_back(record.id);
  }

  std::vector<ListedEndpoint> endpoints;
  for (const auto& provider : state->prefs().providers) {
    if (provider.kind != "chat" || !chat::is_provider_id(provider.id)) continue;
    endpoints.push_back({EndpointKind::device, std::nullopt, provider.id, "This device (" + provider.default_model + ")"});
  }
  for (const auto& server : state->prefs().servers) {
    auto answer = co_await chat::api_send_in_time(state, server.url, "GET", "/providers", std::nullopt,
                                                 chat::server_request_limit);
    // A server that fails, or answers something other than a list, is left out so that the
    // remaining endpoints are still listed.
    if (!answer || !answer->is_array()) continue;
    // Has the form of the owner field in the server's answer, so that equality below tells the
    // user's own models from other people's.
    const std::string user = server.username + "@" + server.server_id.to_string();
    std::map<std::string, std::string> models;
    for (const auto& element : *answer) {
      if (!element.is_object()) continue;
      auto id = text_of(element, "id");
      auto model = text_of(element, "defaultModel");
      // A missing kind is accepted, since only an explicit "embedding" is ruled out; a missing id
      // or default model is not.
      if (!id || !model || text_of(element, "kind") == "embedding" || !chat::is_provider_id(*id)) continue;
      models[*id] = *model;
      const std::string owner = text_of(element, "owner").value_or("");
      if (owner == user) {
        const bool claude_code = text_of(element, "adapter") == "claude-code";
        endpoints.push_back({EndpointKind::server, server.server_id, *id,
                             std::string(claude_code ? "My server \u00b7 Claude Code (" : "My server (") + server.name + ")"});
      } else {
        // Keeps the part before the "@"; an owner without one is shown whole.
        endpoints.push_back({EndpointKind::owner, server.server_id, *id,
                             owner.substr(0, owner.find('@')) + "'s model (" + server.name + ")"});
      }
    }
    auto token = co_await keychain_get(*state->blocking, state->keychain, token_entry(server.url));
    // Without a readable token the server's endpoints stay in the list, but its address and models
    // are not registered in this pass.
    if (token && *token) {
      agent::ServerEndpointEntry entry;
      entry.api_base = api_base(*state->tunnels.routes, server.url);
      entry.token = std::move(**token);
      entry.models = std::move(models);
      co_await state->endpoints->set_server_endpoint(server.server_id, std::move(entry));
    }
  }

  std::vector<ModelEndpoint> out;
  out.reserve(endpoints.size());
  for (const auto& endpoint : endpoints) {
    ModelEndpoint& listed = out.emplace_back();
    for (const auto& vault : scope) {
      // Every vault in scope lands in exactly one of the two lists, so an endpoint that can use
      // none is still listed, with its reasons.
      if (auto reason = vault_refusal(*state, endpoint, vault)) {
        listed.excluded.push_back({vault.to_string(), std::string(*reason)});
      } else {
        listed.vaults.push_back(vault.to_string());
      }
    }
    listed.id = chat::endpoint_id_text(chat::EndpointId{endpoint.kind, endpoint.provider, endpoint.server});
    listed.kind = endpoint.kind == EndpointKind::device ? "device" : endpoint.kind == EndpointKind::server ? "server" : "owner";
    listed.label = endpoint.label;
  }
  co_return out;
}

}  // namespace nimbrel::app::commands
