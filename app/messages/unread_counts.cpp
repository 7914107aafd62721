/*
 * Fills in the unread count of conversations that the server listed without one. count_unread gets
 * the account's engine, syncs each such conversation, then walks the stored messages backwards a
 * page at a time and lets unread_in count each page. The walk stops at the reader's mark, at the
 * first message or at the limit. Message ids are compared as text, which works because canonical
 * ULIDs have one length and sort by time.
 */
#include "app/messages/unread_counts.h"

#include "app/messages/engine_transport.h"
#include "app/messages/held_engine.h"
#include "app/messages/messaging_frame.h"
#include "libs/e2e/conversation_sync.h"
#include "platform/codec/ulid.h"
#include "platform/log/log.h"

namespace nimbrel::app::messages {
namespace {

using Json = nlohmann::json;

constexpr std::string_view unread_log_target = "nimbrel_lib::mls";
// Counted a page at a time, newest first, up to this many: a badge needs no more.
constexpr std::uint32_t count_page = 200;
constexpr std::uint64_t count_limit = 999;

// Brings an id to the one spelling that text comparison needs. A missing, non-string or malformed
// value gives nullopt.
std::optional<std::string> canonical(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto id = codec::Ulid::parse(value.get<std::string>());
  if (!id) return std::nullopt;
  return id->to_string();
}

}  // namespace

std::uint64_t unread_in(const std::vector<e2e::LocalMessage>& newest_first, const std::optional<std::string>& read_up_to,
                        std::string_view me) {
  std::uint64_t n = 0;
  for (const e2e::LocalMessage& m : newest_first) {
    // The mark itself counts as read. Stopping here relies on newest-first order: with the mark at
    // 02 and messages 05, 04, 03, 02, just the first three are looked at.
    if (read_up_to && m.id <= *read_up_to) break;
    // A message that never opened here is nothing the reader can read.
    if (m.notice || m.unreadable || m.sender == me) continue;
    ++n;
  }
  return n;
}

// `list` is a reference and is changed in place across suspensions, so the caller must keep it
// alive until this is done.
runtime::asio::awaitable<void> count_unread(SharedState state, std::string server, std::string vault, Json& list) {
  if (!list.is_array()) co_return;
  auto me = account_user_id(*state, server);
  if (!me) co_return;
  auto held = co_await hold_engine(state, server);
  if (!held) co_return;
  AppEngineTransport transport(server, state);
  for (Json& conversation : list) {
    if (!conversation.is_object() || conversation.contains("unread")) continue;
    const auto id = canonical(conversation.value("id", Json()));
    if (!id) continue;
    auto synced = co_await e2e::sync_conversation(**held, transport, vault, *id, false);
    if (!synced) {
      // A failed sync doesn't end the work: the count goes on with what the device already holds.
      log::debug(unread_log_target, "conversation not fetched for its unread count",
                 {{"conversation", *id}, {"error", synced.error().message()}});
    }
    // Without a usable mark nothing counts as read, and the walk may go back to the first message.
    const auto read_up_to = canonical(conversation.value("readUpTo", Json()));
    std::uint64_t unread = 0;
    std::optional<std::string> before;
    bool counted = true;
    while (unread < count_limit) {
      auto page = (**held).page(*id, before, count_page);
      if (!page) {
        counted = false;
        break;
      }
      // A page comes oldest first, while unread_in needs the newest first.
      std::vector<e2e::LocalMessage> newest_first(page->messages.rbegin(), page->messages.rend());
      unread += unread_in(newest_first, read_up_to, *me);
      // A page that reached the mark, or the first message, ends the count.
      if (newest_first.empty() || !page->more || (read_up_to && newest_first.back().id <= *read_up_to)) break;
      before = newest_first.back().id;
    }
    // The sum can pass the limit within a page: five full pages of unread messages make 1000,
    // stored as 999. If a page failed, the partial sum is dropped and "unread" stays absent.
    if (counted) conversation["unread"] = std::min(unread, count_limit);
  }
}

}  // namespace nimbrel::app::messages
