/*
 * Runs the messaging commands as coroutines that turn window arguments into calls on the server or
 * on the account's end-to-end engine. A command resolves its vault, checks ids and fixed words,
 * and only then awaits anything, so a malformed request ends before a request is sent or the
 * engine is held. Commands that read the engine take it through hold_engine, do their reads under
 * that one hold, and build the answer from the results. Errors travel back as ShellError values in
 * the Result. The table at the end binds each handler to its command name.
 */
#include "app/commands/messages_commands.h"

#include "app/messages/engine_table.h"
#include "app/messages/engine_transport.h"
#include "app/messages/held_engine.h"
#include "app/messages/key_packages.h"
#include "app/messages/message_rights.h"
#include "app/messages/message_send.h"
#include "app/messages/message_views.h"
#include "app/messages/messaging_frame.h"
#include "app/messages/server_messaging.h"
#include "app/messages/unread_counts.h"
#include "app/profiles/account_list_sync.h"
#include "app/records/ids.h"
#include "app/records/message_body.h"
#include "app/records/qr_images.h"
#include "libs/e2e/conversation_sync.h"
#include "libs/e2e/encodings.h"
#include "libs/e2e/send_message.h"
#include "platform/codec/base64.h"
#include "platform/json/record.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::commands {
namespace {

using Json = nlohmann::json;
using messages::SharedEngine;
using messages_answers::MessagePage;
using messages_answers::MessageVersion;
using messages_answers::SafetyNumber;
using messages_answers::VerificationMark;

// Engine calls fail with their own error type, while commands answer ShellError; failures of
// engine calls made directly in this file pass through here. Helpers such as hold_engine already
// return a ShellError and are forwarded as they are.
ShellError engine_failure(const e2e::E2eError& error) { return ShellError::from_e2e_error(error); }

// The outcome of a change whose answer nobody reads, as the command answers it.
Result<Empty, ShellError> answered_empty(Result<void, ShellError> done) {
  // The result is taken by value, so its error can be moved out rather than copied.
  if (!done) return fail(std::move(done.error()));
  return Empty{};
}

}  // namespace

// State and arguments are taken by value because the coroutine frame must own them: a reference to
// a caller's temporary could dangle after the first suspension.
ServerAnswer messages_conversations(SharedState state, messages_args::VaultArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  // Server and vault are copied out here because base is moved into conversation_list, and both
  // are needed again after that call.
  std::string server = base->server;
  std::string vault = base->vault;
  auto list = co_await messages::conversation_list(state, std::move(*base));
  if (!list) co_return fail(std::move(list.error()));
  // This runs only once the list has arrived, so a failed list ends the command before it. No
  // result is checked here, so its outcome does not change the answer.
  co_await messages::top_up_key_packages(state, server);
  // Server and vault are moved because this is their last use; top_up_key_packages above still
  // needed server intact.
  co_await messages::count_unread(state, std::move(server), std::move(vault), *list);
  co_return std::move(*list);
}

ServerAnswer messages_people(SharedState state, messages_args::VaultArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  co_return co_await messages::people(std::move(state), std::move(*base));
}

ServerAnswer messages_direct(SharedState state, messages_args::DirectArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  // The user goes on as given, with no id check at this level, unlike the room commands that name
  // a single user.
  co_return co_await messages::open_direct(std::move(state), std::move(*base), std::move(args.user));
}

MessagesAnswer<MessagePage> messages_page(SharedState state, messages_args::PageArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  // Ids compare as text in the log: a bound in lower case must be made canonical first.
  std::optional<std::string> before;
  // An empty bound counts as no bound: before stays unset and the page is treated as the first
  // one, sync included.
  if (args.before && !args.before->empty()) {
    auto id = parse_id(*args.before, "message");
    if (!id) co_return fail(std::move(id.error()));
    before = std::move(*id);
  }
  // The own id is used only by the member check below, yet it is fetched before the engine is
  // held, so a failure here ends the command without taking the engine.
  auto me = messages::account_user_id(*state, base->server);
  if (!me) co_return fail(std::move(me.error()));
  auto held = co_await messages::hold_engine(state, base->server);
  if (!held) co_return fail(std::move(held.error()));
  // These defaults also stand for a page with a bound, because the sync that could change them is
  // skipped: such an answer says "ready" and not offline whatever the conversation's current
  // state.
  std::string standing = "ready";
  bool offline = false;
  // Only the first page syncs with the server. Scrolling back reads what the engine already holds,
  // so it makes no sync request.
  if (!before) {
    // The transport must outlive the awaited sync, which uses it across suspensions; as a local of
    // this block it does.
    messages::AppEngineTransport transport(base->server, state);
    auto synced = co_await e2e::sync_conversation(**held, transport, base->vault, *conversation, true);
    if (synced) {
      // Example: a member whose welcome has not come yet gets "waiting" along with whatever the
      // engine holds, while an account outside the conversation gets the error from
      // check_among_people.
      if (*synced == e2e::SyncOutcome::awaiting_welcome) {
        // Waiting only for a member: someone else's conversation is not one to wait for.
        if (auto among = messages::check_among_people(**held, *conversation, *me); !among) {
          co_return fail(std::move(among.error()));
        }
        standing = "waiting";
      }
      // Having been removed is not an error: the command goes on and returns the messages held
      // locally, marked "removed".
      if (*synced == e2e::SyncOutcome::not_in_group) standing = "removed";
    } else if (synced.error().kind() == e2e::E2eError::Kind::transport &&
               state->server_state(base->server) == ServerStatus::unreachable) {
      offline = true;
    } else {
      co_return fail(engine_failure(synced.error()));
    }
  }
  // Without a limit the engine is asked for 50 messages; a given limit is passed on as it is. The
  // read follows the sync under the same hold, so it sees what the sync stored.
  auto page = (**held).page(*conversation, before, args.limit.value_or(50));
  // The hold ends before the views are built, since message_view is awaited once per message and
  // the engine would otherwise stay locked through the whole loop. The page is already a separate
  // result, so its error can still be checked afterwards.
  held->guard.unlock();
  if (!page) co_return fail(engine_failure(page.error()));
  MessagePage answer{.e2e = std::move(standing), .messages = {}, .more = page->more, .offline = offline};
  answer.messages.reserve(page->messages.size());
  // Messages are moved out one by one and awaited in turn, so the answer keeps the engine's order.
  for (e2e::LocalMessage& message : page->messages) {
    answer.messages.push_back(co_await messages::message_view(state, std::move(message)));
  }
  co_return answer;
}

MessagesAnswer<messages::MessageView> messages_post(SharedState state, messages_args::PostArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  // An unset edits field makes this a new message; messages_edit fills the same record and takes
  // the same path through send_and_store. The client_id from the window is carried only here.
  messages::OutgoingMessage message{.conversation = std::move(*conversation),
                                    .edits = std::nullopt,
                                    .text = std::move(args.text),
                                    .refs = std::move(args.refs),
                                    .client_id = std::move(args.client_id)};
  co_return co_await messages::send_and_store(state, std::move(*base), std::move(message));
}

MessagesAnswer<messages::MessageView> messages_edit(SharedState state, messages_args::EditArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto edited = parse_id(args.message, "message");
  if (!edited) co_return fail(std::move(edited.error()));
  // Here edits names the message being changed, and client_id stays unset because the edit
  // arguments supply none.
  messages::OutgoingMessage message{.conversation = std::move(*conversation),
                                    .edits = std::move(*edited),
                                    .text = std::move(args.text),
                                    .refs = std::move(args.refs),
                                    .client_id = std::nullopt};
  co_return co_await messages::send_and_store(state, std::move(*base), std::move(message));
}

MessagesAnswer<Empty> messages_delete(SharedState state, messages_args::MessageArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto message = parse_id(args.message, "message");
  if (!message) co_return fail(std::move(message.error()));
  // Base and both ids are moved because nothing after the call reads them; the answer needs only
  // success or failure.
  auto deleted = co_await messages::delete_held_message(std::move(state), std::move(*base), std::move(*conversation),
                                                        std::move(*message));
  co_return answered_empty(std::move(deleted));
}

MessagesAnswer<std::vector<MessageVersion>> messages_history(SharedState state, messages_args::MessageArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto message = parse_id(args.message, "message");
  if (!message) co_return fail(std::move(message.error()));
  auto held = co_await messages::hold_engine(state, base->server);
  if (!held) co_return fail(std::move(held.error()));
  // A deleted message has no history; one never held has none to show.
  if (auto owner = (**held).message_owner(*conversation, *message); !owner) {
    co_return fail(engine_failure(owner.error()));
  } else if (*owner && (*owner)->deleted) {
    co_return fail(ShellError::not_found(std::string(messages::no_such_message)));
  }
  auto versions = (**held).message_versions(*conversation, *message);
  // Resolving references is awaited for each version, so the engine is released first; versions
  // stays usable as a result of its own.
  held->guard.unlock();
  if (!versions) co_return fail(engine_failure(versions.error()));
  std::vector<MessageVersion> out;
  out.reserve(versions->size());
  for (e2e::LocalVersion& version : *versions) {
    // The references are moved out of the version first and the time and text afterwards; each
    // field is moved once, so the order does no harm.
    std::vector<messages::MessageRef> refs = co_await messages::resolve_message_refs(state, std::move(version.refs));
    out.push_back(MessageVersion{.at = std::move(version.at), .refs = std::move(refs), .text = std::move(version.text)});
  }
  co_return out;
}

MessagesAnswer<Empty> messages_read(SharedState state, messages_args::ReadArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto up_to = parse_id(args.up_to, "message");
  if (!up_to) co_return fail(std::move(up_to.error()));
  // The up_to id was parsed above, so mark_read_held receives the form parse_id returns, not the
  // raw text from the window.
  auto read =
      co_await messages::mark_read_held(std::move(state), std::move(*base), std::move(*conversation), std::move(*up_to));
  co_return answered_empty(std::move(read));
}

MessagesAnswer<Empty> messages_mute(SharedState state, messages_args::MuteArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto muted = co_await messages::set_muted(std::move(state), std::move(*base), std::move(*conversation), args.muted);
  co_return answered_empty(std::move(muted));
}

MessagesAnswer<Empty> messages_mode_set(SharedState state, messages_args::ModeArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  // The comparison is exact, so "E2E" is refused just like an unknown word, and no request is
  // made.
  if (args.mode != "e2e" && args.mode != "records") co_return fail(ShellError::bad_request("mode is e2e or records"));
  auto set = co_await messages::set_mode(std::move(state), std::move(*base), std::move(args.mode));
  co_return answered_empty(std::move(set));
}

ServerAnswer messages_room_create(SharedState state, messages_args::RoomCreateArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  // The new conversation comes back as JSON and is returned without being decoded here.
  co_return co_await messages::create_room(std::move(state), std::move(*base), std::move(args.title),
                                           std::move(args.members));
}

MessagesAnswer<Empty> messages_room_rename(SharedState state, messages_args::RoomRenameArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  // Trimming serves the test only: "   " is refused, while " Team " passes and is sent with its
  // spaces.
  if (unicode::trim(args.title).empty()) co_return fail(ShellError::bad_request("give it a name"));
  auto renamed = co_await messages::rename_room(std::move(state), std::move(*base), std::move(*conversation),
                                                std::move(args.title));
  co_return answered_empty(std::move(renamed));
}

MessagesAnswer<Empty> messages_room_delete(SharedState state, messages_args::RoomArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto deleted = co_await messages::delete_room(std::move(state), std::move(*base), std::move(*conversation));
  co_return answered_empty(std::move(deleted));
}

MessagesAnswer<Empty> messages_room_add(SharedState state, messages_args::RoomAddArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto added = co_await messages::add_room_members(std::move(state), std::move(*base), std::move(*conversation),
                                                   std::move(args.users));
  co_return answered_empty(std::move(added));
}

MessagesAnswer<Empty> messages_room_role(SharedState state, messages_args::RoomRoleArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  // Checks run in the order vault, conversation, user, role, and the first failure is the one
  // answered; a bad user id hides a bad role.
  auto user = messages::check_user_id(args.user);
  if (!user) co_return fail(std::move(user.error()));
  if (args.role != "admin" && args.role != "member") co_return fail(ShellError::bad_request("role is admin or member"));
  auto set = co_await messages::set_room_role(std::move(state), std::move(*base), std::move(*conversation),
                                              std::move(*user), std::move(args.role));
  co_return answered_empty(std::move(set));
}

MessagesAnswer<Empty> messages_room_remove(SharedState state, messages_args::RoomMemberArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto conversation = parse_id(args.conversation, "conversation");
  if (!conversation) co_return fail(std::move(conversation.error()));
  auto user = messages::check_user_id(args.user);
  if (!user) co_return fail(std::move(user.error()));
  // The checked id is passed on rather than args.user, so the request uses what check_user_id
  // returned.
  auto removed = co_await messages::remove_room_member(std::move(state), std::move(*base), std::move(*conversation),
                                                       std::move(*user));
  co_return answered_empty(std::move(removed));
}

MessagesAnswer<SafetyNumber> messages_safety(SharedState state, messages_args::PersonArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto user = messages::check_user_id(args.user);
  if (!user) co_return fail(std::move(user.error()));
  auto own = messages::account_user_id(*state, base->server);
  if (!own) co_return fail(std::move(own.error()));
  auto held = co_await messages::hold_engine(state, base->server);
  if (!held) co_return fail(std::move(held.error()));
  // The number belongs to a pair of people, so it takes the account's own id as well as the other
  // person's. This read and the two after it share one hold, which keeps number, key and mark
  // consistent with each other.
  auto number = (**held).safety_number(*own, *user);
  if (!number) co_return fail(engine_failure(number.error()));
  auto key = (**held).identity_key(*user);
  if (!key) co_return fail(engine_failure(key.error()));
  auto verified = (**held).is_verified(*user);
  if (!verified) co_return fail(engine_failure(verified.error()));
  // Drawing and encoding the QR image below needs only the values already read, so the engine is
  // free during that work.
  held->guard.unlock();
  // The answer repeats the user id as the caller wrote it, not the checked form.
  SafetyNumber view{.user = args.user};
  // No number yet is a normal answer, not an error: the view goes back with the user filled in and
  // the remaining fields at their defaults.
  if (!*number) co_return view;
  // The image is drawn before any other field is filled, so a failure to draw fails the whole
  // command instead of giving a number without its code.
  auto png = qr_png((*number)->code);
  if (!png) co_return fail(std::move(png.error()));
  view.known = true;
  view.digits = (*number)->number;
  view.groups = e2e::group_digits((*number)->number);
  // The encoder takes unsigned bytes, hence the cast. The span only borrows the image, which stays
  // alive until the call is done.
  view.qr_png = codec::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
  view.identity_pub.emplace(*key);  // null when the key is not known
  view.verified = *verified;
  co_return view;
}

MessagesAnswer<VerificationMark> messages_verify(SharedState state, messages_args::VerifyArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto user = messages::check_user_id(args.user);
  if (!user) co_return fail(std::move(user.error()));
  auto own = messages::account_user_id(*state, base->server);
  if (!own) co_return fail(std::move(own.error()));
  bool decision = true;
  {
    auto held = co_await messages::hold_engine(state, base->server);
    if (!held) co_return fail(std::move(held.error()));
    auto key = (**held).identity_key(*user);
    if (!key) co_return fail(engine_failure(key.error()));
    // A mark is tied to a key, so without a known key there is nothing to mark, even when the
    // caller sends identity_pub.
    if (!*key) {
      co_return fail(ShellError::not_found(
          "this device has not seen that person's key yet: open a conversation with them first"));
    }
    // Starts as the key the engine holds. A scan keeps it; a manual mark may replace it with the
    // caller's identity_pub.
    std::string identity = **key;
    // A scan decides by itself: verified and identity_pub from the arguments are not read on this
    // path, and decision stays true from its initial value.
    if (args.scanned) {
      auto number = (**held).safety_number(*own, *user);
      if (!number) co_return fail(engine_failure(number.error()));
      if (!*number) co_return fail(ShellError::not_found("no safety number for that person yet"));
      // Only a match leaves the switch; the other two cases end the command before set_verified,
      // so a failed scan leaves an earlier mark as it was.
      switch (e2e::safety_code_matches((*number)->code, *args.scanned)) {
        case e2e::SafetyCodeCheck::not_a_safety_code:
          co_return fail(ShellError::bad_request("that QR code is not a Nimbrel safety code"));
        case e2e::SafetyCodeCheck::mismatch:
          co_return fail(ShellError::conflict("the codes don't match: one of you has a different key for the other"));
        case e2e::SafetyCodeCheck::match:
          break;
      }
    } else {
      if (args.identity_pub) identity = *args.identity_pub;
      // A missing value means verify. For example, no scan and verified = false gives decision =
      // false, which asks set_verified to withdraw the mark.
      decision = args.verified.value_or(true);
    }
    auto mark = (**held).set_verified(*user, identity, decision);
    if (!mark) co_return fail(engine_failure(mark.error()));
    // The answer reports what the engine says after the change, not what was asked for.
    decision = mark->verified;
  }
  // Reached only after set_verified succeeded, for a withdrawn mark as well as a new one, so the
  // sync starts with the change already stored.
  co_await spawn_account_list_sync(state);
  co_return VerificationMark{.verified = decision};
}

MessagesAnswer<std::vector<std::string>> messages_verified(SharedState state, messages_args::VaultArgs args) {
  auto base = messages::vault_messages_base(*state, args.vault);
  if (!base) co_return fail(std::move(base.error()));
  auto held = co_await messages::hold_engine(state, base->server);
  if (!held) co_return fail(std::move(held.error()));
  auto people = (**held).verified_people();
  if (!people) co_return fail(engine_failure(people.error()));
  co_return std::move(*people);
}

namespace {
// Four rows name an answer type besides the handler: those handlers return plain JSON, so their
// signature does not tell the shape of the answer. The other rows need none, as their handlers
// return typed records. A new handler that returns ServerAnswer should name its type here too.
constexpr CommandRow messages_rows[] = {
    command<&messages_conversations, std::vector<messages_answers::MessagingConversation>>("messages_conversations"),
    command<&messages_people, std::vector<messages_answers::MessagingPerson>>("messages_people"),
    command<&messages_direct, messages_answers::MessagingConversation>("messages_direct"),
    command<&messages_page>("messages_page"),
    command<&messages_post>("messages_post"),
    command<&messages_edit>("messages_edit"),
    command<&messages_delete>("messages_delete"),
    command<&messages_history>("messages_history"),
    command<&messages_read>("messages_read"),
    command<&messages_mute>("messages_mute"),
    command<&messages_mode_set>("messages_mode_set"),
    command<&messages_room_create, messages_answers::MessagingConversation>("messages_room_create"),
    command<&messages_room_rename>("messages_room_rename"),
    command<&messages_room_delete>("messages_room_delete"),
    command<&messages_room_add>("messages_room_add"),
    command<&messages_room_role>("messages_room_role"),
    command<&messages_room_remove>("messages_room_remove"),
    command<&messages_safety>("messages_safety"),
    command<&messages_verify>("messages_verify"),
    command<&messages_verified>("messages_verified"),
};
}  // namespace

// The table lives at namespace scope and so lasts for the whole program, whenever the caller reads
// the rows.
CommandRows messages_command_rows() noexcept { return messages_rows; }

}  // namespace nimbrel::app::commands
