/*
 * Brings one conversation into step with the server in passes of sync_conversation. A pass loads,
 * joins or creates the group, then reads the stream page by page from the saved cursor, with
 * apply_page restoring the in-memory MLS storage when a page's transaction fails. With member
 * management allowed, it then asks the server again and posts at most one commit through
 * post_commit; an accepted commit leads to another pass, up to a limit. The engine's storage, its
 * database connection and the cursor row are shared by these steps, so they must run one after
 * another on one engine.
 */
#include "libs/e2e/conversation_sync.h"

#include "libs/e2e/encodings.h"
#include "platform/codec/base64.h"
#include "platform/codec/percent.h"
#include "platform/codec/ulid.h"
#include "platform/json/record.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"

namespace nimbrel::e2e {
namespace {

using Json = nlohmann::json;

// Parsing alone is not enough: lower-case letters are turned down too, so an id has one spelling.
// That matters because the text itself goes into request paths and serves as a table key.
bool canonical_ulid(std::string_view text) {
  if (!codec::Ulid::parse(text)) return false;
  return std::none_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A list holding anything but texts counts as empty as a whole: ["a", 5] gives nothing, not "a". A
// missing key and a value that is no array give the same, so callers see "nothing asked for" in
// each case.
std::vector<std::string> texts(const Json& answer, std::string_view key) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  const auto found = answer.find(key);
  if (found == answer.end() || !found->is_array()) return out;
  for (const Json& v : *found) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

// True only for the JSON literal true; a missing key, the number 1 or the text "true" reads as
// false.
bool flag(const Json& answer, std::string_view key) {
  if (!answer.is_object()) return false;
  const auto found = answer.find(key);
  return found != answer.end() && found->is_boolean() && found->get<bool>();
}

// Returns a reference into `answer`, which must therefore outlive it; do not pass a temporary. A
// missing key gives a shared null, static so that the reference stays valid, and callers need not
// tell it from a null that was sent.
const Json& member(const Json& answer, std::string_view key) {
  static const Json none;
  if (!answer.is_object()) return none;
  const auto found = answer.find(key);
  return found == answer.end() ? none : *found;
}

// One page of records with the cursor of the last one applied and the saved state, in one
// transaction, all or nothing: a crash between them would otherwise skip a commit for good
// and fork the group. One transaction a page, not a record: a catch-up of many records would
// otherwise seal the whole state and sync the database once per record.
Result<bool, E2eError> apply_page_in_transaction(E2eEngine& engine, const std::string& conversation,
                                                 const Json& items) {
  // Immediate takes SQLite's write lock at the start, so waiting for another writer happens before
  // any record has moved the group on.
  auto tx = sqlite::Transaction::begin(engine.conn(), sqlite::TransactionKind::immediate);
  if (!tx) return fail(E2eError::from_sqlite(tx.error()));
  auto stopped = engine.apply_stream_records(conversation, items);
  if (!stopped) return fail(stopped.error());
  // An index means that the record there left this member outside the group; no index means the
  // whole page was applied.
  const bool in_group = !*stopped;
  // The record that ended membership counts as applied. With five records and a stop at index 2,
  // applied is 3 and the cursor comes from the first three; the last two are not passed over as if
  // read.
  const std::size_t applied = in_group ? items.size() : **stopped + 1;
  std::optional<std::string> last_seq;
  for (std::size_t i = 0; i < applied; ++i) {
    // A record without a text "seq" leaves the previous one standing, so the cursor is the last
    // position seen. An empty page has none and writes no cursor row.
    if (auto seq = json_string(items[i], "seq")) last_seq = std::move(seq);
  }
  if (last_seq) {
    // MAX keeps the cursor from moving back when a page ends at an earlier position than the
    // stored one. Both values are text and are compared as text.
    auto stmt = engine.conn().prepare_cached(
        "INSERT INTO e2e_cursors (account, conversation, seq) VALUES (?1, ?2, ?3)\n"
        "             ON CONFLICT(account, conversation) DO UPDATE SET seq = MAX(seq, excluded.seq)");
    if (!stmt) return fail(E2eError::from_sqlite(stmt.error()));
    if (auto b = stmt->bind_all(engine.account(), conversation, *last_seq); !b) return fail(E2eError::from_sqlite(b.error()));
    if (auto r = stmt->execute(); !r) return fail(E2eError::from_sqlite(r.error()));
  }
  // save_state writes through the same connection, so its row belongs to this transaction and is
  // committed or rolled back with the cursor and messages.
  if (auto saved = engine.save_state(); !saved) return fail(saved.error());
  if (auto committed = tx->commit(); !committed) return fail(E2eError::from_sqlite(committed.error()));
  // False is still a success: the records up to the removal are committed, and only then does the
  // caller learn that membership ended.
  return in_group;
}

// When the rows roll back, the group must go back too: a ratchet left moved on would read
// the same records as unreadable when they come again.
Result<bool, E2eError> apply_page(E2eEngine& engine, const std::string& conversation, const Json& items) {
  // A full copy of the storage, taken before any record is applied. The lock is let go at the end
  // of the block because the work below takes it again, in save_state for one.
  StorageEntries before;
  {
    auto lock = engine.storage().read();
    if (!lock) return fail(E2eError::internal("store lock"));
    before = **lock;
  }
  auto applied = apply_page_in_transaction(engine, conversation, items);
  // Only an error restores the copy. A result of false was committed, so the storage must keep
  // what the page did to it.
  if (!applied) {
    auto lock = engine.storage().write();
    if (!lock) return fail(E2eError::internal("store lock"));
    **lock = std::move(before);
  }
  return applied;
}

// After a join the stream is read again from its start, records held before it included.
Result<void, E2eError> delete_cursor(E2eEngine& engine, const std::string& conversation) {
  // Both statements take the same two parameters, so one loop binds them alike. With the cursor
  // row gone, the next stream request carries no "after".
  for (const std::string_view sql : {"DELETE FROM e2e_cursors WHERE account = ?1 AND conversation = ?2",
                                     "DELETE FROM e2e_held WHERE account = ?1 AND conversation = ?2"}) {
    auto stmt = engine.conn().prepare_cached(sql);
    if (!stmt) return fail(E2eError::from_sqlite(stmt.error()));
    if (auto b = stmt->bind_all(engine.account(), conversation); !b) return fail(E2eError::from_sqlite(b.error()));
    if (auto r = stmt->execute(); !r) return fail(E2eError::from_sqlite(r.error()));
  }
  return {};
}

// The offers' key packages that this engine accepts, in order.
std::vector<mls::Bytes> acceptable_key_packages(E2eEngine& engine, const std::string& conversation,
                                                const Json& answer, bool records) {
  // An offer that lacks a text, does not decode or is not accepted is passed over without failing
  // the rest: if the second of three is bad, the first and third are returned. The result may be
  // empty, which the caller must check before staging a commit.
  std::vector<mls::Bytes> out;
  const Json& offers = member(answer, "keyPackages");
  if (!offers.is_array()) return out;
  for (const Json& offer : offers) {
    const auto text = json_string(offer, "keyPackage");
    const auto label = json_string(offer, "member");
    if (!text || !label) continue;
    auto bytes = decode_base64url(*text);
    if (!bytes) continue;
    const mls::Bytes key_package(bytes->begin(), bytes->end());
    if (engine.accepts_key_package(conversation, key_package, *label, json_string(offer, "user"), records)) {
      out.push_back(key_package);
    }
  }
  return out;
}

}  // namespace

// An answer without a usable list gives an empty result, which record_people takes as no change
// rather than as a conversation without people.
std::vector<Person> people_from_answer(const Json& answer) {
  std::vector<Person> out;
  const Json& people = member(answer, "people");
  if (!people.is_array()) return out;
  for (const Json& entry : people) {
    auto user = json_string(entry, "user");
    auto key = json_string(entry, "identityPub");
    if (user && key) out.push_back(Person{std::move(*user), std::move(*key)});
  }
  return out;
}

// What goes to the group's "/mls": a commit, with its welcome (null when it adds no one), or
// a new group.
struct CommitBody {
  std::string kind = "commit";
  std::string commit{};
  std::optional<std::string> welcome{};
};
constexpr auto json_record(json::tag_t<CommitBody>) {
  return json::record("CommitBody", json::required("kind", &CommitBody::kind),
                      json::required("commit", &CommitBody::commit),
                      json::optional("welcome", &CommitBody::welcome).null_if_absent());
}
struct CreateBody {
  std::string kind = "create";
  std::string group_info{};
  std::string ratchet_tree{};
};
constexpr auto json_record(json::tag_t<CreateBody>) {
  return json::record("CreateBody", json::required("kind", &CreateBody::kind),
                      json::required("groupInfo", &CreateBody::group_info),
                      json::required("ratchetTree", &CreateBody::ratchet_tree));
}

// The labels whose key packages are wanted; sync_conversation fills it from the server's "add"
// list without this member's own label.
struct KeyPackageAsk {
  std::vector<std::string> members{};
};
constexpr auto json_record(json::tag_t<KeyPackageAsk>) {
  return json::record("KeyPackageAsk", json::required("members", &KeyPackageAsk::members));
}

// The commit is only staged when it gets here. The group moves to the new epoch after the server
// has accepted it, since other members follow the commit the server took; merging first could
// leave this device on an epoch of its own.
runtime::asio::awaitable<Result<bool, E2eError>> post_commit(E2eEngine& engine, EngineTransport& transport,
                                                             std::string base, std::string conversation,
                                                             CommitToPost commit) {
  const CommitBody body{.commit = codec::encode_base64url(commit.commit),
                        .welcome = commit.welcome ? std::optional(codec::encode_base64url(*commit.welcome)) : std::nullopt};
  std::optional<Json> sent(*json::to_value(body));  // texts only: nothing here can fail to be written
  auto answer = co_await transport.request("POST", base + "/mls", std::move(sent));
  if (answer) {
    if (auto applied = engine.apply_pending_commit(conversation); !applied) co_return fail(applied.error());
    if (auto saved = engine.save_state(); !saved) co_return fail(saved.error());
    co_return true;
  }
  // Discarding comes before the kind of failure is looked at, so a conflict and any other error
  // alike leave no staged commit in the saved state.
  if (auto discarded = engine.discard_pending_commit(conversation); !discarded) co_return fail(discarded.error());
  if (auto saved = engine.save_state(); !saved) co_return fail(saved.error());
  if (answer.error().kind() != E2eError::Kind::conflict) co_return fail(answer.error());
  // A refusal is no error to the caller, which sees false; this flag is what tells the engine's
  // owner that it happened.
  engine.commit_refused = true;
  co_return false;
}

runtime::asio::awaitable<Result<SyncOutcome, E2eError>> sync_conversation(
    E2eEngine& engine, EngineTransport& transport, std::string vault, std::string conversation,
    bool manage_members) {
  if (!canonical_ulid(vault)) co_return fail(E2eError::invalid("vault id"));
  if (!canonical_ulid(conversation)) co_return fail(E2eError::invalid("conversation id"));
  // The ids are put into the path unescaped, which the two checks above allow: a ULID consists of
  // digits and letters.
  const std::string base = "/vaults/" + vault + "/messages/conversations/" + conversation;
  // `pass` is shared by two limits: a conflict on creating the group is retried on passes 1 and 2,
  // and accepted membership commits start new passes until the sixth, which is the last.
  for (int pass = 1;; ++pass) {
    auto first = co_await transport.request("GET", base + "/mls", std::nullopt);
    if (!first) co_return fail(first.error());
    // People come first because later steps compare against the recorded identity keys: opening
    // stream records and accepting offered key packages.
    if (auto recorded = engine.record_people(conversation, people_from_answer(*first)); !recorded) {
      co_return fail(recorded.error());
    }

    auto group = engine.load_group(conversation);
    if (!group) {
      // An inactive group stays stored after a removal and would block joining again; one
      // that does not read is kept.
      const bool inactive_or_absent = group.error().kind() == E2eError::Kind::not_member;
      const Json& welcome = member(*first, "welcome");
      if (!welcome.is_null()) {
        auto bytes = decode_base64url(json_string(welcome, "data").value_or(""));
        if (!bytes) co_return fail(bytes.error());
        if (inactive_or_absent) {
          if (auto forgot = engine.forget_group(conversation); !forgot) co_return fail(forgot.error());
        }
        // A Welcome that cannot be joined is reported as still waiting, not as a failure of the
        // sync.
        if (!engine.join_from_welcome(*bytes)) co_return SyncOutcome::awaiting_welcome;
        if (auto saved = engine.save_state(); !saved) co_return fail(saved.error());
        if (auto deleted = delete_cursor(engine, conversation); !deleted) co_return fail(deleted.error());
      } else if (flag(*first, "group")) {
        // Removed from the group, this device stays so until the server asks for it again.
        if (inactive_or_absent) {
          auto kept = engine.holds_group(conversation);
          if (!kept) co_return fail(kept.error());
          // The server has a group but no Welcome for this device. A stored inactive group with
          // the own label missing from "add" means removed; with the label listed, or with no
          // group ever stored, a Welcome may still come.
          const std::vector<std::string> wanted = texts(*first, "add");
          if (*kept && std::find(wanted.begin(), wanted.end(), engine.member_label()) == wanted.end()) {
            co_return SyncOutcome::not_in_group;
          }
        }
        co_return SyncOutcome::awaiting_welcome;
      } else {
        if (inactive_or_absent) {
          if (auto forgot = engine.forget_group(conversation); !forgot) co_return fail(forgot.error());
        }
        auto created = engine.create_group(conversation);
        if (!created) co_return fail(created.error());
        const CreateBody body{.group_info = codec::encode_base64url(created->group_info),
                              .ratchet_tree = codec::encode_base64url(created->ratchet_tree)};
        std::optional<Json> sent(*json::to_value(body));
        // The new group is saved only once the server has taken it. On a failure it is forgotten,
        // so the next pass after a conflict can join or wait for the group that was there first.
        auto posted = co_await transport.request("POST", base + "/mls", std::move(sent));
        if (posted) {
          if (auto saved = engine.save_state(); !saved) co_return fail(saved.error());
        } else {
          if (auto forgot = engine.forget_group(conversation); !forgot) co_return fail(forgot.error());
          if (posted.error().kind() == E2eError::Kind::conflict && pass < 3) continue;
          co_return fail(posted.error());
        }
      }
    }

    const auto since = json_string(*first, "since");

    while (true) {
      // Read afresh for each page because apply_page has just moved it. Without a cursor the
      // stream is read from its start.
      auto cursor = engine.read_cursor(conversation);
      if (!cursor) co_return fail(cursor.error());
      std::string path = base + "/stream";
      if (*cursor) path += "?after=" + codec::percent_encode(**cursor);
      auto page = co_await transport.request("GET", std::move(path), std::nullopt);
      if (!page) co_return fail(page.error());
      const Json& items = member(*page, "items");
      // An empty page ends the loop even if "more" is true; the cursor would not have moved, and
      // the same request would be sent again.
      const bool any = items.is_array() && !items.empty();
      if (any) {
        auto in_group = apply_page(engine, conversation, items);
        if (!in_group) co_return fail(in_group.error());
        if (!*in_group) co_return SyncOutcome::not_in_group;
      }
      if (!(any && flag(*page, "more"))) break;
    }
    // Records held too long end even when the stream brings nothing.
    auto held = engine.held_records(conversation);
    if (!held) co_return fail(held.error());
    if (!held->empty()) {
      // An empty page reuses the transaction and rollback of apply_page for the held records; it
      // applies no new record and leaves the cursor alone.
      if (auto released = apply_page(engine, conversation, Json::array()); !released) co_return fail(released.error());
    }
    // The history cut comes after the stream: read from its start after a join, the stream
    // brings again what lies before the point the server names.
    if (since) {
      if (auto cut = engine.forget_through(conversation, *since); !cut) co_return fail(cut.error());
    }
    if (!manage_members) co_return SyncOutcome::up_to_date;

    // The membership lists are asked for again because the records just applied may have changed
    // who is in the group since the first answer.
    auto second = co_await transport.request("GET", base + "/mls", std::nullopt);
    if (!second) co_return fail(second.error());
    if (auto recorded = engine.record_people(conversation, people_from_answer(*second)); !recorded) {
      co_return fail(recorded.error());
    }
    // Handed on to accepts_key_package as `allow_server`: without it, a server's key package is
    // not accepted.
    const bool records = flag(*second, "records");
    const std::vector<std::string> removals = texts(*second, "remove");
    std::vector<std::string> additions = texts(*second, "add");
    std::erase(additions, engine.member_label());
    bool changed = false;
    // Removals go first and alone. If one member is to go and another to come, this pass commits
    // the removal and, once accepted, the next pass reads the stream and the lists again and
    // commits the addition.
    if (!removals.empty()) {
      auto commit = engine.remove_from_group(conversation, removals);
      if (!commit) co_return fail(commit.error());
      auto accepted = co_await post_commit(engine, transport, base, conversation, std::move(*commit));
      if (!accepted) co_return fail(accepted.error());
      changed = *accepted;
    } else if (additions.empty()) {
      co_return SyncOutcome::up_to_date;
    } else {
      std::optional<Json> sent(*json::to_value(KeyPackageAsk{additions}));
      auto offers = co_await transport.request("POST", base + "/mls/key-packages", std::move(sent));
      if (!offers) co_return fail(offers.error());
      const auto accepted_packages = acceptable_key_packages(engine, conversation, *offers, records);
      // With no acceptable package there is nothing to commit; `changed` stays false and the sync
      // ends.
      if (!accepted_packages.empty()) {
        auto commit = engine.add_to_group(conversation, accepted_packages);
        if (!commit) co_return fail(commit.error());
        auto accepted = co_await post_commit(engine, transport, base, conversation, std::move(*commit));
        if (!accepted) co_return fail(accepted.error());
        changed = *accepted;
      }
    }
    // A refused commit also ends here as up_to_date, with commit_refused set; it is not tried
    // again within this sync.
    if (!changed || pass > 5) co_return SyncOutcome::up_to_date;
  }
}

}  // namespace nimbrel::e2e
