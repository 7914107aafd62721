/*
 * Runs one chat turn on this device, from the user's text to the stored answer.
 * run_local_chat_turn surveys the conversation's vaults, stores the question, builds the agent's
 * request and starts two tasks, then returns an empty object while they work, or after the turn in
 * a headless run. chat_turn_task runs the agent and stores what it produced, while
 * forward_chat_steps passes the agent's steps on as events. A one-shot signal ties the two: the
 * steps that end a turn go out after the storing is over, so a client that reloads on them finds
 * the turn's rows.
 */
#include "app/chat/local_turn.h"

#include <algorithm>

#include "app/chat/chat_mirror.h"
#include "app/chat/chat_store.h"
#include "app/chat/running_turns.h"
#include "app/records/ids.h"
#include "app/spaces/spaces.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/search_follower.h"
#include "app/vaults/vault_files.h"
#include "libs/agent/prompts.h"
#include "libs/agent/run.h"
#include "libs/agent/scope.h"
#include "libs/contracts/user_id.h"
#include "libs/contracts/vault_path.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"
#include "platform/runtime/oneshot.h"
#include "platform/runtime/task.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::chat {
namespace {

namespace asio = runtime::asio;
using agent::ChatStep;
using syncclient::events::WsEvent;

constexpr char chat_target[] = "nimbrel_lib::commands::chat";

// Cuts UTF-8 text to its first n code points without splitting one. Bytes of the form 10xxxxxx
// continue a character and are not counted, so the cut falls on a byte that starts one. With
// "héllo" and n = 2, the count reaches 2 at byte 3, the first "l", and the three bytes of "hé"
// come back. Shorter text comes back whole.
std::string first_characters(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Compared before it is counted: this is the start of character n + 1, so everything ahead of
    // it is exactly n characters.
    if (chars++ == n) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// Does nothing when the state has no event sink, so the turn code calls it without asking first.
void emit_chat_step(AppState& state, const codec::Ulid& conversation, ChatStep step) {
  if (!state.events) return;
  state.events->emit(WsEvent{WsEvent::Chat{conversation, std::move(step)}}.serialize());
}

bool held_back(const ChatStep& step) {
  return std::holds_alternative<ChatStep::Done>(step.kind) || std::holds_alternative<ChatStep::Error>(step.kind);
}

// Passing steps go out at once; done and error wait until the turn's messages are stored.
asio::awaitable<void> forward_chat_steps(SharedState state, codec::Ulid conversation, agent::StepReceiver steps,
                                         runtime::OneshotReceiver<bool> stored) {
  // Kept in arrival order and sent in that order once the turn's storing is over.
  std::vector<ChatStep> held;
  for (;;) {
    auto step = co_await steps.receive();
    // An empty receive means the channel is closed: the run has let go of its sender and no
    // further step can come.
    if (!step) break;
    if (held_back(*step)) {
      held.push_back(std::move(*step));
    } else {
      emit_chat_step(*state, conversation, std::move(*step));
    }
  }
  // The value is not looked at; the wait alone matters. chat_turn_task sends it after its storing,
  // also when rows could not be stored, so the held steps still go out then.
  co_await stored.receive();
  for (auto& step : held) emit_chat_step(*state, conversation, std::move(step));
}

nlohmann::json tool_calls_json(const agent::Message& message) {
  // Made an array explicitly, so a message without tool calls gives [] and not null.
  nlohmann::json calls = nlohmann::json::array();
  for (const auto& part : message.content) {
    if (const auto* call = std::get_if<agent::ToolCall>(&part.value)) {
      calls.push_back({{"arguments", call->arguments}, {"id", call->id}, {"name", call->name}});
    }
  }
  return calls;
}

// The mark of a turn that ended before its model said anything: an answer with nothing in
// it but the failure, which the model's history leaves out.
asio::awaitable<bool> store_failed_turn(SharedState state, const std::string& conversation, std::string error,
                                        std::optional<std::vector<agent::SeenRevision>> seen) {
  // No parts at all: the row's text, citations and calls are empty too, and the error is what it
  // carries.
  const agent::Message empty{agent::Role::assistant, {}};
  std::string role = "assistant";
  std::string content;
  nlohmann::json no_citations = nlohmann::json::array();
  nlohmann::json no_calls = nlohmann::json::array();
  co_return co_await store_turn_message(state->chat_db, conversation, std::move(role), std::move(content),
                                        std::move(no_citations), std::move(no_calls), empty, std::move(error),
                                        std::move(seen));
}

// The turn itself, in a fixed order: run, store, signal the forwarder, wait for it, then clear the
// running mark. Nobody gets an error back from here, so failures end up in the stored rows, in
// events or in the log.
asio::awaitable<void> chat_turn_task(SharedState state, agent::RunRequest request, std::string conversation,
                                     codec::Ulid conversation_id, std::optional<agent::StepSender> steps,
                                     runtime::TaskHandle<void> forwarder, runtime::OneshotSender<bool> stored) {
  // The step sender is moved into the run. Keeping a copy in this task would hold the channel
  // open, and the forwarder's loop, joined below, would not end.
  auto run = agent::run_agent(std::move(request), state->agent, std::move(steps));
  auto outcome = co_await std::move(run);
  // No outcome means no messages, citations or seen pages to store. The failed turn gets its
  // marker row first, and then the error step is emitted directly from here, not through the
  // forwarder.
  if (!outcome) {
    const std::string message = outcome.error().message();
    // Left empty because a run without an outcome brings no list of seen pages.
    std::optional<std::vector<agent::SeenRevision>> unchanged;
    co_await store_failed_turn(state, conversation, message, std::move(unchanged));
    ChatStep step{ChatStep::Error{message}};
    emit_chat_step(*state, conversation_id, std::move(step));
  } else {
    std::vector<agent::Message> messages = outcome->new_messages;
    const auto has_assistant = [](const std::vector<agent::Message>& list) {
      return std::any_of(list.begin(), list.end(), [](const auto& m) { return m.role == agent::Role::assistant; });
    };
    // A run can end with a final text but no assistant message among the new ones. The text is
    // made into one here, as only messages become rows below.
    if (!has_assistant(messages) && !outcome->final_text.empty()) {
      messages.push_back(agent::Message{agent::Role::assistant, {agent::Part::text(outcome->final_text)}});
    }
    // Index of the last assistant message, the one row that gets the citations and, if its own
    // text is blank, the final text. For assistant, tool, assistant it is 2; without an assistant
    // message it stays empty.
    std::optional<std::size_t> last_assistant;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].role == agent::Role::assistant) last_assistant = i;
    }
    nlohmann::json citations = nlohmann::json::array();
    for (const auto& c : outcome->citations) citations.push_back({{"path", c.path}, {"vault", c.vault.to_string()}});
    // A turn that did not end well keeps its failure on the answer that closes it: the one it
    // was cutting short, else a mark of its own after what it did.
    std::optional<std::string> failure;
    // The status decides, not the error text: an ok run has no failure here even if it carries an
    // error. Without an error text the status name stands in, so the stored failure is still set.
    if (outcome->status != agent::JobStatus::ok) {
      failure = outcome->error.value_or(std::string(agent::status_name(outcome->status)));
    }
    // Judged on the message's own text, before the final text may fill it in below. A run stopped
    // after a tool result, or on an assistant message holding only calls, does not close with an
    // answer, and its failure gets a row of its own.
    const bool closes_with_answer = !messages.empty() && messages.back().role == agent::Role::assistant &&
                                    !unicode::trim(agent::message_text(messages.back().content)).empty();
    // What the conversation has seen, for its next turn's writes, goes in with the turn's last
    // row: one commit fewer.
    const bool mark = failure && !closes_with_answer;
    // Turns true only when the row carrying the seen pages was really stored; otherwise they are
    // written separately after the rows.
    bool seen_stored = false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const agent::Message& m = messages[i];
      std::string content = agent::message_text(m.content);
      const bool last = last_assistant && *last_assistant == i;
      // Earlier assistant messages with blank text, such as those with only tool calls, keep it
      // blank; the final text goes to the last one alone.
      if (last && unicode::trim(content).empty()) content = outcome->final_text;
      nlohmann::json calls = m.role == agent::Role::assistant ? tool_calls_json(m) : nlohmann::json::array();
      nlohmann::json cites = last ? citations : nlohmann::json::array();
      // With three messages and no mark, row 2 is the last row. With a mark no message row is,
      // because the mark follows them and takes the seen pages.
      const bool last_row = i + 1 == messages.size() && !mark;
      // Only a closing answer carries the failure. In the other failed cases the mark row does, so
      // it is stored once.
      std::optional<std::string> error = closes_with_answer && last_row ? failure : std::nullopt;
      std::optional<std::vector<agent::SeenRevision>> seen;
      // Copied, not moved: the outcome's list is needed again below if this row fails to store.
      if (last_row) seen = outcome->seen_revisions;
      // A row that cannot be stored is skipped; the others still are.
      std::string role(agent::role_text(m.role));
      const bool stored_row = co_await store_turn_message(state->chat_db, conversation, std::move(role),
                                                          std::move(content), std::move(cites), std::move(calls), m,
                                                          std::move(error), std::move(seen));
      // A stored earlier row does not count, since it carried no seen pages.
      seen_stored = seen_stored || (last_row && stored_row);
    }
    if (mark) {
      std::optional<std::vector<agent::SeenRevision>> seen = outcome->seen_revisions;
      seen_stored = co_await store_failed_turn(state, conversation, *failure, std::move(seen));
    }
    // Reached when the carrying row failed to store, or when there was no row at all: a run that
    // ended well with no messages and no final text. A failure here is logged and the turn still
    // finishes.
    if (!seen_stored) {
      auto seen = co_await store_seen_pages(state->chat_db, conversation, outcome->seen_revisions);
      if (!seen) {
        const std::string error = seen.error().message();
        log::warn(chat_target, "pages seen not stored", {{"conversation", conversation}, {"error", error}});
      }
    }
    // Comes after the rows and the seen pages, so the push finds the finished turn in the store.
    co_await push_mirror_after_turn(state, conversation);
    if (outcome->error) {
      const std::string status(agent::status_text(outcome->status));
      log::info(chat_target, "chat turn ended",
                {{"conversation", conversation}, {"status", status}, {"error", *outcome->error}});
    }
  }
  (void)stored.send(true);
  // Joined only after the signal above: the forwarder waits for it before sending its held steps,
  // so joining first would wait forever.
  co_await forwarder.join();
  // Last of all, so the conversation counts as running until its final steps have been emitted.
  clear_running_turn(*state, conversation);
}

// The readable files of each turn vault, the date section and the vault sections.
asio::awaitable<Result<std::string, agent::AgentError>> vault_guide(SharedState state, const agent::RunRequest& request,
                                                                    const std::vector<TurnVault>& vaults) {
  // Compiles a scope from the same request the run will get, so the guide describes folders by
  // what this turn may read.
  auto spec = agent::build_run_scope(*state->agent, request);
  if (!spec) co_return fail(std::move(spec.error()));
  auto scope = agent::RunScope::compile(request.principal, state->agent->hook, *spec);
  if (!scope) co_return fail(std::move(scope.error()));
  std::vector<agent::PromptVault> prompt_vaults;
  for (const codec::Ulid& id : agent::unique_vault_ids(scope->read)) {
    const auto turn = std::find_if(vaults.begin(), vaults.end(), [&](const TurnVault& v) { return v.vault == id; });
    // A vault in the scope that was not surveyed for this turn has no layout to describe, so it is
    // left out.
    if (turn == vaults.end()) continue;
    auto listed = co_await state->stores->file_paths(id);
    if (!listed) co_return fail(agent::AgentError{agent::AgentError::Kind::store, std::move(listed.error())});
    // Tests each path against the scope, which keeps unreadable files out of the folder samples in
    // the prompt.
    const auto readable = [&](std::string_view path) { return agent::may_read(*scope, id, path); };
    agent::PromptVault pv{id, turn->layout, turn->tier_folders, agent::folder_samples(std::move(*listed), readable)};
    prompt_vaults.push_back(std::move(pv));
  }
  const std::string user = request.principal.user;
  // The date section comes first, then a blank line and the vault sections. The request's time
  // zone must be set before this is called.
  std::string guide = agent::today_prompt(std::chrono::system_clock::now(), request.time_zone) + "\n\n" +
                      agent::vault_prompt(prompt_vaults, user);
  co_return guide;
}

}  // namespace

// Sorts a vault's folders into the lists a scope is built from. In an organization vault with
// Sales/internal/Deals, folders gets "Sales" and "Sales/internal/Deals", and tier_folders gets
// "Sales/internal". Other layouts give only the top folders and the people under Personal. Any
// listing that fails fails the survey; the role is left for the caller to set.
asio::awaitable<Result<TurnVault, agent::AgentError>> survey_vault_layout(vaultstore::VaultStore& store,
                                                                         codec::Ulid vault) {
  auto layout = co_await agent::load_vault_layout(store, vault);
  if (!layout) co_return fail(std::move(layout.error()));
  TurnVault out;
  out.vault = vault;
  out.layout = *layout;
  const auto store_error = [](contracts::StoreError e) { return agent::AgentError{agent::AgentError::Kind::store, std::move(e)}; };
  auto root = co_await store.list(vault, "", false);
  if (!root) co_return fail(store_error(std::move(root.error())));
  for (const auto& entry : *root) {
    if (!entry.is_dir) continue;
    const auto name = contracts::file_name(entry.path);
    // Plain files were passed over above; folders starting with a dot are too, so they do not
    // enter the scope's folders.
    if (!name || name->starts_with(".")) continue;
    out.folders.push_back(*name);
    // Tested before the layout, so Personal is read as people's folders in an organization vault
    // too, and not searched for tiers.
    if (*name == "Personal") {
      auto people = co_await store.list(vault, entry.path, false);
      if (!people) co_return fail(store_error(std::move(people.error())));
      for (const auto& p : *people) {
        if (!p.is_dir) continue;
        if (auto n = contracts::file_name(p.path)) out.personal_folders.push_back(*n);
      }
      std::sort(out.personal_folders.begin(), out.personal_folders.end());
    } else if (out.layout == agent::LayoutKind::organization && *name != "Templates") {
      auto area = co_await store.list(vault, entry.path, false);
      if (!area) co_return fail(store_error(std::move(area.error())));
      for (const auto& tier : *area) {
        const auto tier_name = contracts::file_name(tier.path);
        // Only folders named exactly internal or shared are tiers; anything else directly under an
        // area is not descended into.
        if (!tier.is_dir || !tier_name || (*tier_name != "internal" && *tier_name != "shared")) continue;
        // The full path is kept, since the bare tier name repeats from one area to the next.
        out.tier_folders.push_back(tier.path);
        auto inside = co_await store.list(vault, tier.path, false);
        if (!inside) co_return fail(store_error(std::move(inside.error())));
        for (const auto& f : *inside) {
          const auto n = contracts::file_name(f.path);
          if (f.is_dir && n && !n->starts_with(".")) out.folders.push_back(f.path);
        }
      }
    }
  }
  co_return out;
}

// Picks the candidates by the narrowest setting: the conversation's own vault, else its space's
// vaults, else every vault in the registry. Their order is kept, and it matters later:
// turn_principal looks at the first vault, and chat_prompt takes the first prompt it finds.
asio::awaitable<Result<std::vector<TurnVault>, ShellError>> collect_turn_vaults(SharedState state,
                                                                               const ConversationSummary& conversation) {
  std::vector<codec::Ulid> candidates;
  if (conversation.vault) {
    auto id = parse_vault_id(*conversation.vault);
    if (!id) co_return fail(std::move(id.error()));
    candidates.push_back(*id);
  } else if (conversation.space) {
    auto ids = co_await spaces::space_vaults(state, *conversation.space);
    if (!ids) co_return fail(std::move(ids.error()));
    candidates = std::move(*ids);
  } else {
    for (const auto& record : vault_records(state->registry)) candidates.push_back(record.id);
  }
  std::vector<TurnVault> out;
  for (const codec::Ulid& id : candidates) {
    const auto access = vault_access(*state->access, id);
    // A vault without access or an open copy is dropped quietly, so the result may be empty; the
    // callers cope with that. A survey that fails, by contrast, ends the whole turn.
    if (!access || !state->vault(id) || !state->stores) continue;
    auto survey = co_await survey_vault_layout(*state->stores, id);
    if (!survey) co_return fail(ShellError::from_agent_error(survey.error()));
    // The survey knows only the folders. The role comes from the access record, and scope_vault
    // turns it into the write mode.
    survey->role = access->role;
    out.push_back(std::move(*survey));
  }
  co_return out;
}

// The user the agent acts as: the account on the first vault's server, or on the first server in
// the preferences when there is no vault or its server is not listed. Without any server the turn
// is refused.
Result<agent::Principal, ShellError> turn_principal(AppState& state, const std::vector<TurnVault>& vaults) {
  const auto records = vault_records(state.registry);
  // A local copy that must live to the end of the function, as the server pointer below points
  // into its list.
  const Prefs prefs = state.prefs();
  const ServerRecord* server = nullptr;
  if (!vaults.empty()) {
    const auto record = std::find_if(records.begin(), records.end(), [&](const VaultRecord& r) { return r.id == vaults[0].vault; });
    if (record != records.end()) {
      // Trailing slashes are taken off the record's address, so "host/" matches a server kept as
      // "host". The server's own address is compared as it stands.
      std::string url = record->server;
      while (url.ends_with('/')) url.pop_back();
      const auto found = std::find_if(prefs.servers.begin(), prefs.servers.end(), [&](const ServerRecord& s) { return s.url == url; });
      if (found != prefs.servers.end()) server = &*found;
    }
  }
  if (!server && !prefs.servers.empty()) server = &prefs.servers.front();
  if (!server) return fail(ShellError::not_found("this device is not enrolled on any server"));
  if (auto checked = contracts::check_username(server->username); !checked) {
    return fail(ShellError::internal(checked.error().message()));
  }
  // A server record without a device id gets a fresh one on each call, so it differs from turn to
  // turn.
  return agent::Principal::user_principal(server->username, server->server_id,
                                          server->device_id.value_or(codec::Ulid::generate()));
}

// The first vault whose prompt file holds more than blanks wins. A file that cannot be read counts
// as absent, so a missing prompt leads on to the next vault and at last to the built-in text.
asio::awaitable<std::string> chat_prompt(vaultstore::VaultStore& store, const std::vector<TurnVault>& vaults) {
  for (const TurnVault& v : vaults) {
    auto text = co_await agent::read_text_file(store, v.vault, std::string(chat_prompt_path));
    if (text && !unicode::trim(*text).empty()) co_return std::move(*text);
  }
  co_return std::string(default_chat_prompt);
}

agent::ScopeVault scope_vault(const TurnVault& vault) {
  agent::ScopeVault out;
  out.vault = vault.vault;
  out.folders = vault.folders;
  // Empty unless the vault has the organization layout, as the survey fills tier folders only
  // there.
  out.write_folders = vault.tier_folders;
  out.people = vault.personal_folders;
  out.organization = vault.layout == agent::LayoutKind::organization;
  // A viewer reads only; the hook refuses its writes too.
  out.write_mode = vault.role == VaultRole::view ? agent::WriteMode::none : agent::WriteMode::all;
  return out;
}

// Failures up to the start of the tasks come back to the caller; later ones reach the conversation
// as rows and events. The question is stored before the run starts, so it is kept even when the
// run fails.
asio::awaitable<Result<nlohmann::json, ShellError>> run_local_chat_turn(SharedState state, EndpointId endpoint,
                                                                        ConversationSummary conversation,
                                                                        chat_args::SendArgs args) {
  auto conversation_id = codec::Ulid::parse(conversation.id);
  if (!conversation_id) co_return fail(ShellError::internal("conversation id"));
  auto vaults = co_await collect_turn_vaults(state, conversation);
  if (!vaults) co_return fail(std::move(vaults.error()));
  // The search tool reads the index, which must first take in what earlier runs wrote: a
  // headless run ends right after its command. A turn goes on without it, as its other tools can.
  for (const TurnVault& v : *vaults) {
    const auto copy = state->vault(v.vault);
    if (!copy) continue;
    if (auto reached = co_await catch_up_vault(*state, v.vault, copy->search); !reached) {
      const std::string error = reached.error().message();
      log::warn(chat_target, "search index not caught up", {{"vault", v.vault.to_string()}, {"error", error}});
    }
  }
  auto principal = turn_principal(*state, *vaults);
  if (!principal) co_return fail(std::move(principal.error()));

  // The typed text is the first part; attached pages are added after it as further text parts.
  agent::Message user{agent::Role::user, {agent::Part::text(args.text)}};
  auto uploads = co_await load_uploads(state->chat_db, conversation.id);
  if (!uploads) co_return fail(std::move(uploads.error()));
  std::vector<agent::Upload> attached;
  for (const nlohmann::json& value : args.attachments) {
    const auto a = contracts::read_given<chat_args::ChatAttachment>(value);
    // An upload id takes precedence over a vault and path in the same attachment. An id that
    // matches none of the conversation's uploads adds nothing, and so does an attachment with only
    // a vault or only a path.
    if (a.upload) {
      for (const ChatUpload& u : *uploads) {
        if (u.id == *a.upload) attached.push_back({u.id, u.name, u.mime, u.bytes});
      }
      continue;
    }
    if (!a.vault || !a.path) continue;
    auto vault = parse_vault_id(*a.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    const std::string& given = *a.path;
    // The path is checked before the access rules are asked about it, and a page they refuse is
    // answered as not found.
    auto path = checked_path(given);
    if (!path) co_return fail(std::move(path.error()));
    if (!path_allowed(*state->access, *vault, *path)) co_return fail(ShellError::not_found("no file " + given));
    auto text = co_await read_vault_text(state, *vault, *path);
    if (!text) co_return fail(std::move(text.error()));
    // The read succeeded but gave no text, so there is nothing to add and the turn goes on.
    if (!*text) continue;
    // Cut at 65536 characters, not bytes, so the part can be longer in bytes when the page is not
    // plain ASCII. The heading names the page by the path as given.
    user.content.push_back(agent::Part::text("[attached page " + given + "]\n" + first_characters(**text, 65536)));
  }
  nlohmann::json no_citations = nlohmann::json::array();
  nlohmann::json no_calls = nlohmann::json::array();
  // The row's text is what the user typed and no more; the page texts travel in the full message
  // passed beside it.
  std::string user_text = args.text;
  auto stored = co_await append_chat_message(state->chat_db, conversation.id, "user", std::move(user_text),
                                             std::move(no_citations), std::move(no_calls), user);
  if (!stored) co_return fail(std::move(stored.error()));
  // The title still being the default is what marks a conversation as unnamed. A question of 60
  // characters gives its first 48 as the title; a blank one leaves the default, so a later turn
  // can name it.
  if (conversation.title == "New conversation") {
    const std::string_view trimmed = unicode::trim(args.text);
    if (!trimmed.empty()) {
      std::string title = first_characters(trimmed, 48);
      auto titled = co_await set_conversation_title(state->chat_db, conversation.id, std::move(title));
      if (!titled) co_return fail(std::move(titled.error()));
    }
  }
  // Loaded after the question was appended, so the history ends with it. Should it come back
  // empty, the question alone is used, and the run has a message to answer.
  auto history = co_await load_raw_messages(state->chat_db, conversation.id);
  if (!history) co_return fail(std::move(history.error()));
  if (history->empty()) history->push_back(user);

  std::string base(default_chat_prompt);
  if (state->stores) base = co_await chat_prompt(*state->stores, *vaults);
  std::vector<agent::ScopeVault> scope_vaults;
  for (const TurnVault& v : *vaults) scope_vaults.push_back(scope_vault(v));
  agent::RunRequest request = agent::RunRequest::make(std::move(*principal), to_endpoint_ref(endpoint),
                                                      std::move(scope_vaults), std::move(base), std::move(*history));
  request.uploads = std::move(attached);
  // What earlier turns saw, as chat_turn_task stored it; this turn's list is written back the same
  // way when it ends.
  auto seen = co_await load_seen_pages(state->chat_db, conversation.id);
  if (!seen) co_return fail(std::move(seen.error()));
  request.seen_revisions = std::move(*seen);
  request.log_prompts = state->environment.prompts_logged();
  // A blank zone counts as none given, and this device's own zone is used instead.
  if (args.time_zone && !unicode::trim(*args.time_zone).empty()) {
    request.time_zone = args.time_zone;
  } else {
    request.time_zone = agent::local_time_zone_name();
  }
  if (state->stores) {
    // Built from the request itself, so its principal, scope vaults and time zone must be in place
    // by now. If it fails, the turn runs on the base prompt alone.
    auto guide = co_await vault_guide(state, request, *vaults);
    if (guide) {
      request.system_prompt += "\n\n" + *guide;
    } else {
      const std::string error = guide.error().message();
      log::warn(chat_target, "no vault guide", {{"conversation", conversation.id}, {"error", error}});
    }
  }
  // A headless run answers nothing while the turn runs: there a delete or move refuses at once.
  if (!state->headless) request.confirm_channel = state->open_questions;

  // The channel has a fixed capacity, so the forwarder has to be taking steps out while the agent
  // puts them in; it is therefore a task of its own, started before the turn.
  auto [sender, receiver] = runtime::make_channel<ChatStep>(agent::step_channel_capacity);
  auto [stored_tx, stored_rx] = runtime::make_oneshot<bool>();
  const auto executor = co_await asio::this_coro::executor;
  auto forwarding = forward_chat_steps(state, *conversation_id, std::move(receiver), std::move(stored_rx));
  auto forwarder = runtime::spawn_task(executor, std::move(forwarding));
  std::optional<agent::StepSender> steps(std::move(sender));
  // The turn can outlast this call, so the request, ids and channel ends are handed over by value
  // or moved; a reference to a local here would dangle.
  auto turning = chat_turn_task(state, std::move(request), conversation.id, *conversation_id, std::move(steps),
                                std::move(forwarder), std::move(stored_tx));
  auto turn = runtime::spawn_task(executor, std::move(turning));
  // A headless run waits, since its process ends right after the command and would cut the turn
  // off.
  if (state->headless) co_await turn.join();
  co_return nlohmann::json::object();
}

// Answers through the same open_questions that a turn with a user present gets as its confirm
// channel; a headless turn gets none, so it leaves no question to answer here.
bool answer_local_question(AppState& state, const std::string& question, bool allow) {
  return state.open_questions->answer(question, allow);
}

}  // namespace nimbrel::app::chat
