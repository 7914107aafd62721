// Receiving: one record of a conversation's stream turned into group state and message log
// rows. Nothing here saves the state; the sync does after each page.
#include <algorithm>
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "libs/e2e/e2e_engine.h"
#include "libs/e2e/encodings.h"
#include "libs/e2e/people.h"
#include "platform/crypto/hash.h"
#include "platform/json/reader.h"
#include "platform/log/log.h"
#include "platform/mls/secret_tree.h"
#include "platform/sqlite/statement.h"

namespace nimbrel::e2e {
namespace {

std::string text_or_empty(const nlohmann::json& record, std::string_view key) {
  return json_string(record, key).value_or(std::string());
}

std::vector<std::string> mentions_of(const nlohmann::json& record) {
  std::vector<std::string> out;
  if (!record.is_object()) return out;
  const auto found = record.find("mentions");
  if (found == record.end() || !found->is_array()) return out;
  for (const auto& v : *found) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The digest a message record's ciphertext is known by; none when it has no ciphertext.
std::optional<std::vector<std::uint8_t>> digest_of(const std::vector<std::uint8_t>& ciphertext) {
  if (ciphertext.empty()) return std::nullopt;
  const crypto::Sha256Digest digest = crypto::sha256(crypto::ByteView(ciphertext.data(), ciphertext.size()));
  return std::vector<std::uint8_t>(digest.begin(), digest.end());
}

std::optional<std::vector<std::uint8_t>> ciphertext_digest(const nlohmann::json& record) {
  auto bytes = decode_base64url(text_or_empty(record, "data"));
  if (!bytes) return std::nullopt;
  return digest_of(*bytes);
}

E2eEngine::Unopened why_unopened(const E2eError& error) {
  switch (error.kind()) {
    case E2eError::Kind::not_member:
    case E2eError::Kind::stale_epoch:
      return E2eEngine::Unopened::not_yet;
    case E2eError::Kind::invalid:
      // The sender's ratchet has passed this generation here: only a ciphertext this device
      // took already is sealed with it, whether or not the log recorded its digest.
      if (error.text() == mls::generation_used) return E2eEngine::Unopened::copy;
      break;
    default:
      break;
  }
  return E2eEngine::Unopened::unreadable;
}

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

template <class... T>
Result<void, E2eError> run_statement(sqlite::Connection& conn, std::string_view sql, const T&... values) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return fail(E2eError::from_sqlite(stmt.error()));
  if (auto b = stmt->bind_all(values...); !b) return fail(E2eError::from_sqlite(b.error()));
  if (auto r = stmt->execute(); !r) return fail(E2eError::from_sqlite(r.error()));
  return {};
}

// The epoch a message record was sealed in; one that does not read as a group message counts
// as furthest ahead.
std::uint64_t record_epoch(const nlohmann::json& record) {
  auto bytes = decode_base64url(text_or_empty(record, "data"));
  if (!bytes) return UINT64_MAX;
  auto message = mls::decode<mls::MlsMessage>(*bytes);
  if (!message) return UINT64_MAX;
  if (const auto* priv = std::get_if<mls::PrivateMessage>(&message->body)) return priv->epoch;
  if (const auto* pub = std::get_if<mls::PublicMessage>(&message->body)) return pub->content.epoch;
  return UINT64_MAX;
}

void warn_copy(std::string_view conversation, const nlohmann::json& record) {
  log::warn("nimbrel_e2e::receive", "a message record repeats an earlier message's ciphertext; dropped",
            {{"conversation", conversation}, {"seq", text_or_empty(record, "seq")}});
}

}  // namespace

std::optional<Body> E2eEngine::accept_application(const nlohmann::json& record, ProcessedApplication& app) {
  const DeviceCert* cert = app.sender.cert();
  if (cert == nullptr) return std::nullopt;
  const auto sender = json_string(record, "sender");
  if (!sender) return std::nullopt;
  if (json_string(record, "senderDeviceKey") != cert->device_pub) return std::nullopt;
  // The credential's key names its person: a record that credits it to someone else is
  // refused.
  if (!credited_to(*this, *sender, cert->identity_pub, json_string(record, "senderKey"))) return std::nullopt;
  auto body = Body::deserialize(std::string_view(reinterpret_cast<const char*>(app.plaintext.data()),
                                                 app.plaintext.size()));
  if (!body || !validate_body(*body)) return std::nullopt;
  return std::move(*body);
}

std::optional<Body> E2eEngine::open_stream_message(std::string_view conversation,
                                                   const nlohmann::json& record) {
  return open_message_record(conversation, record).body;
}

E2eEngine::OpenedRecord E2eEngine::open_message_record(std::string_view conversation, const nlohmann::json& record) {
  const auto data = json_string(record, "data");
  if (!data) return {};
  auto bytes = decode_base64url(*data);
  if (!bytes) return {};
  auto processed = process_message(conversation, *bytes);
  if (!processed) return {std::nullopt, why_unopened(processed.error())};
  auto* app = std::get_if<ProcessedApplication>(&*processed);
  if (app == nullptr) return {};
  return {accept_application(record, *app), Unopened::unreadable};
}

Result<void, E2eError> E2eEngine::take_unopened(std::string_view conversation, const nlohmann::json& record,
                                                Unopened why) {
  if (why == Unopened::copy) {
    warn_copy(conversation, record);
    return {};
  }
  if (why == Unopened::unreadable) return store_message_record(conversation, record, std::nullopt);
  // A record that comes again while held keeps its first time, so that waiting ends.
  if (auto held = run_statement(conn_,
                                "INSERT INTO e2e_held (account, conversation, id, record, held_at) VALUES (?1, ?2, ?3, ?4, ?5)\n"
                                "ON CONFLICT(account, conversation, id) DO UPDATE SET record = excluded.record",
                                account_, conversation, text_or_empty(record, "id"),
                                record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), seconds_now());
      !held) {
    return held;
  }
  auto ids = held_records(conversation);
  if (!ids) return fail(ids.error());
  if (ids->size() <= static_cast<std::size_t>(held_records_kept)) return {};
  // Beyond the bound those furthest ahead of the group wait no more: records sealed for an
  // epoch that never comes must not push out a message whose commit comes next.
  struct Waiting {
    std::string id;
    nlohmann::json record;
    std::uint64_t epoch;
  };
  std::vector<Waiting> waiting;
  for (std::string& held_id : *ids) {
    auto stmt = conn_.prepare_cached("SELECT record FROM e2e_held WHERE account = ?1 AND conversation = ?2 AND id = ?3");
    if (!stmt) return fail(E2eError::from_sqlite(stmt.error()));
    if (auto b = stmt->bind_all(account_, conversation, held_id); !b) return fail(E2eError::from_sqlite(b.error()));
    auto row = stmt->step();
    if (!row) return fail(E2eError::from_sqlite(row.error()));
    if (!*row) continue;
    auto text = stmt->column<std::string>(0);
    if (!text) return fail(E2eError::from_sqlite(text.error()));
    stmt->reset();
    nlohmann::json held_record = json::parse_or_discard(*text);
    const std::uint64_t epoch = record_epoch(held_record);
    waiting.push_back({std::move(held_id), std::move(held_record), epoch});
  }
  // Stable: of one epoch, the oldest goes first.
  std::stable_sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) { return a.epoch > b.epoch; });
  const std::size_t over = waiting.size() > static_cast<std::size_t>(held_records_kept)
                               ? waiting.size() - static_cast<std::size_t>(held_records_kept)
                               : 0;
  for (std::size_t i = 0; i < over; ++i) {
    if (auto stored = store_message_record(conversation, waiting[i].record, std::nullopt); !stored) return stored;
    if (auto gone = run_statement(conn_, "DELETE FROM e2e_held WHERE account = ?1 AND conversation = ?2 AND id = ?3",
                                  account_, conversation, waiting[i].id);
        !gone) {
      return gone;
    }
  }
  return {};
}

Result<std::vector<std::string>, E2eError> E2eEngine::held_records(std::string_view conversation) {
  auto stmt = conn_.prepare_cached(
      "SELECT id FROM e2e_held WHERE account = ?1 AND conversation = ?2 ORDER BY held_at, rowid");
  if (!stmt) return fail(E2eError::from_sqlite(stmt.error()));
  if (auto b = stmt->bind_all(account_, conversation); !b) return fail(E2eError::from_sqlite(b.error()));
  std::vector<std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(E2eError::from_sqlite(row.error()));
    if (!*row) break;
    auto id = stmt->column<std::string>(0);
    if (!id) return fail(E2eError::from_sqlite(id.error()));
    out.push_back(std::move(*id));
  }
  return out;
}

Result<void, E2eError> E2eEngine::release_held(std::string_view conversation) {
  struct Held {
    std::string id;
    nlohmann::json record;
    std::int64_t held_at;
  };
  std::vector<Held> held;
  {
    auto stmt = conn_.prepare_cached(
        "SELECT id, record, held_at FROM e2e_held WHERE account = ?1 AND conversation = ?2 ORDER BY held_at, rowid");
    if (!stmt) return fail(E2eError::from_sqlite(stmt.error()));
    if (auto b = stmt->bind_all(account_, conversation); !b) return fail(E2eError::from_sqlite(b.error()));
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(E2eError::from_sqlite(row.error()));
      if (!*row) break;
      auto id = stmt->column<std::string>(0);
      auto text = stmt->column<std::string>(1);
      auto at = stmt->column<std::int64_t>(2);
      if (!id) return fail(E2eError::from_sqlite(id.error()));
      if (!text) return fail(E2eError::from_sqlite(text.error()));
      if (!at) return fail(E2eError::from_sqlite(at.error()));
      held.push_back({std::move(*id), json::parse_or_discard(*text), *at});
    }
  }
  const std::int64_t now = seconds_now();
  for (const Held& h : held) {
    auto exists = message_exists(conversation, h.id);
    if (!exists) return fail(exists.error());
    if (!*exists) {
      OpenedRecord opened = open_message_record(conversation, h.record);
      if (opened.body) {
        if (auto stored = store_message_record(conversation, h.record, std::move(opened.body)); !stored) return stored;
      } else if (opened.why == Unopened::not_yet && now - h.held_at < held_record_seconds) {
        continue;
      } else if (opened.why == Unopened::copy) {
        warn_copy(conversation, h.record);
      } else if (auto stored = store_message_record(conversation, h.record, std::nullopt); !stored) {
        return stored;
      }
    }
    if (auto gone = run_statement(conn_, "DELETE FROM e2e_held WHERE account = ?1 AND conversation = ?2 AND id = ?3",
                                  account_, conversation, h.id);
        !gone) {
      return gone;
    }
  }
  return {};
}

Result<std::optional<std::string>, E2eError> E2eEngine::held_sender(std::string_view conversation, std::string_view id) {
  auto stmt = conn_.prepare_cached("SELECT record FROM e2e_held WHERE account = ?1 AND conversation = ?2 AND id = ?3");
  if (!stmt) return fail(E2eError::from_sqlite(stmt.error()));
  if (auto b = stmt->bind_all(account_, conversation, id); !b) return fail(E2eError::from_sqlite(b.error()));
  auto row = stmt->step();
  if (!row) return fail(E2eError::from_sqlite(row.error()));
  if (!*row) return std::optional<std::string>();
  auto text = stmt->column<std::string>(0);
  stmt->reset();
  if (!text) return fail(E2eError::from_sqlite(text.error()));
  return std::optional<std::string>(text_or_empty(json::parse_or_discard(*text), "sender"));
}

bool E2eEngine::own_record(const nlohmann::json& record) const {
  const auto device_key = json_string(record, "senderDeviceKey");
  const DeviceCert* own_cert = member_.cert();
  return device_key ? own_cert != nullptr && *device_key == own_cert->device_pub : own_cert == nullptr;
}

Result<void, E2eError> E2eEngine::store_message_record(std::string_view conversation, const nlohmann::json& record,
                                                       std::optional<Body> body) {
  if (body && body->edits) body.reset();  // an edit never becomes a new message
  const bool unreadable = !body;
  const std::string id = text_or_empty(record, "id");
  if (auto digest = ciphertext_digest(record)) {
    if (auto recorded = record_ciphertext(conversation, *digest, id); !recorded) return recorded;
  }
  return store_message(conversation, id, text_or_empty(record, "sender"), text_or_empty(record, "at"), body,
                       mentions_of(record), unreadable);
}

Result<bool, E2eError> E2eEngine::apply_stream_record(std::string_view conversation,
                                                      const nlohmann::json& record) {
  const std::string kind = text_or_empty(record, "kind");
  const std::string id = text_or_empty(record, "id");
  const std::string at = text_or_empty(record, "at");
  const std::string sender = text_or_empty(record, "sender");
  const bool own = own_record(record);

  if (kind == "message") {
    auto exists = message_exists(conversation, id);
    if (!exists) return fail(exists.error());
    const auto digest = ciphertext_digest(record);
    if (*exists) {
      // This device's own message, stored when it was sent, now known by its ciphertext too.
      if (own && digest) {
        if (auto recorded = record_ciphertext(conversation, *digest, id); !recorded) return fail(recorded.error());
      }
      return true;
    }
    if (digest) {
      // A ciphertext decrypts once: served again under another id it could only become an
      // unreadable message credited to its sender.
      auto replayed = ciphertext_replayed(conversation, *digest, id, own);
      if (!replayed) return fail(replayed.error());
      if (*replayed) {
        warn_copy(conversation, record);
        return true;
      }
    }
    if (!own) {
      // Sealed before this device joined: never its to read, and no row of its history.
      auto joined = joined_epoch(conversation);
      if (!joined) return fail(joined.error());
      if (*joined > 0 && record_epoch(record) < *joined) return true;
    }
    OpenedRecord opened;
    if (!own) opened = open_message_record(conversation, record);
    auto taken = opened.body || own ? store_message_record(conversation, record, std::move(opened.body))
                                    : take_unopened(conversation, record, opened.why);
    if (!taken) return fail(taken.error());
    return true;
  }
  if (kind == "edit") {
    if (own) return true;
    const std::string seq = text_or_empty(record, "seq");
    auto owner = message_owner(conversation, id);
    if (!owner) return fail(owner.error());
    auto body = open_stream_message(conversation, record);
    // Only its sender changes a message, and only one whose text this device holds: an edit
    // must not show what was sent before this device could read it, nor bring back a deleted one.
    if (body && body->edits == id && *owner && (*owner)->sender == sender && !(*owner)->deleted &&
        !(*owner)->unreadable) {
      if (auto applied = apply_edit(conversation, id, seq, at, *body); !applied) return fail(applied.error());
    }
    return true;
  }
  if (kind == "commit") {
    auto bytes = decode_base64url(text_or_empty(record, "data"));
    if (!bytes) return fail(bytes.error());
    auto processed = process_message(conversation, *bytes);
    if (!processed) {
      if (processed.error().kind() == E2eError::Kind::not_member) return false;
      // Counted as done, or one bad commit would stall the stream for good.
      log::warn("nimbrel_e2e::receive", "a commit record was not processed",
                {{"conversation", conversation}, {"seq", text_or_empty(record, "seq")},
                 {"reason", processed.error().message()}});
      return true;
    }
    const auto* commit = std::get_if<ProcessedCommit>(&*processed);
    if (commit == nullptr) return true;
    if (commit->removed) return false;
    // The group has moved on: what was sealed after this commit opens now.
    if (auto released = release_held(conversation); !released) return fail(released.error());
    return true;
  }
  if (kind == "delete") {
    // A message goes by its own sender's hand, or by an admin's of the room as the server names
    // the one deleting; anyone else's deletion is dropped. A message still held names its
    // sender only as the server gave it, which is all there is to go by.
    auto owner = message_owner(conversation, id);
    if (!owner) return fail(owner.error());
    std::optional<std::string> by;
    if (*owner) {
      by = std::move((*owner)->sender);
    } else {
      auto held = held_sender(conversation, id);
      if (!held) return fail(held.error());
      by = std::move(*held);
    }
    if (by && *by != sender && text_or_empty(record, "senderRole") != "admin") {
      log::warn("nimbrel_e2e::receive", "a deletion by someone other than the message's sender was dropped",
                {{"conversation", conversation}, {"seq", text_or_empty(record, "seq")}});
      return true;
    }
    if (auto gone = delete_message(conversation, id); !gone) return fail(gone.error());
    return true;
  }
  if (kind == "notice") {
    std::optional<std::string> notice;
    if (record.is_object() && record.contains("notice")) {
      notice = record["notice"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    auto stmt = conn_.prepare_cached(
        "INSERT OR IGNORE INTO e2e_messages (account, conversation, id, sender, at, notice, text)\n"
        "                     VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!stmt) return fail(E2eError::from_sqlite(stmt.error()));
    if (auto b = stmt->bind_all(account_, conversation, id, sender, at, notice, text_or_empty(record, "text")); !b) {
      return fail(E2eError::from_sqlite(b.error()));
    }
    if (auto r = stmt->execute(); !r) return fail(E2eError::from_sqlite(r.error()));
    return true;
  }
  return true;
}

namespace {

// An other's message record decrypted on the run's group, its signature not yet checked.
struct HeldMessage {
  const nlohmann::json* record;
  std::optional<ProcessedApplication> app;  // none: it does not read
  E2eEngine::Unopened why = E2eEngine::Unopened::unreadable;
};

}  // namespace

// Others' messages are taken in runs: each decrypted in turn on one copy of the group, their
// signatures then checked together, and only then stored with the group moved on. Should one
// signature not verify, the run is taken again one record at a time, so that a forged message
// moves no ratchet on and refuses no other.
Result<std::optional<std::size_t>, E2eError> E2eEngine::apply_stream_records(std::string_view conversation,
                                                                             const nlohmann::json& items) {
  std::vector<HeldMessage> held;
  std::set<std::string> held_ids;
  std::set<std::vector<std::uint8_t>> held_digests;
  std::optional<mls::Group> group;
  std::optional<std::uint64_t> joined;
  mls::SignatureBatch checks;  // of the held messages that read, checked while the next ones decrypt
  const auto flush = [&]() -> Result<void, E2eError> {
    const bool any_read = checks.size() > 0;
    const std::vector<bool> verified = checks.finish();
    const bool all = std::all_of(verified.begin(), verified.end(), [](bool ok) { return ok; });
    if (all && any_read) {
      if (auto stored = store_group(*group); !stored) return fail(stored.error());
    }
    for (HeldMessage& h : held) {
      if (!all) {
        if (auto applied = apply_stream_record(conversation, *h.record); !applied) return fail(applied.error());
        continue;
      }
      auto taken = h.app ? store_message_record(conversation, *h.record, accept_application(*h.record, *h.app))
                         : take_unopened(conversation, *h.record, h.why);
      if (!taken) return fail(taken.error());
    }
    held.clear();
    held_ids.clear();
    held_digests.clear();
    group.reset();
    return {};
  };
  // A record held back this way is an other's application message of the group, not one
  // already stored or held.
  const auto hold = [&](const nlohmann::json& record) -> Result<bool, E2eError> {
    if (text_or_empty(record, "kind") != "message" || own_record(record)) return false;
    const std::string id = text_or_empty(record, "id");
    if (held_ids.contains(id)) return false;
    auto exists = message_exists(conversation, id);
    if (!exists) return fail(exists.error());
    if (*exists) return false;
    auto bytes = decode_base64url(text_or_empty(record, "data"));
    if (!bytes) return false;
    // A copy of a ciphertext held or taken already is left to apply_stream_record, which
    // drops it once what comes before it is stored.
    auto digest = digest_of(*bytes);
    if (digest) {
      if (held_digests.contains(*digest)) return false;
      auto replayed = ciphertext_replayed(conversation, *digest, id, false);
      if (!replayed) return fail(replayed.error());
      if (*replayed) return false;
    }
    auto message = mls::decode<mls::MlsMessage>(*bytes);
    if (!message) return false;
    const auto* private_message = std::get_if<mls::PrivateMessage>(&message->body);
    if (private_message == nullptr || private_message->content_type != mls::ContentType::application) return false;
    if (!joined) {
      auto epoch = joined_epoch(conversation);
      if (!epoch) return fail(epoch.error());
      joined = *epoch;
    }
    // Sealed before this device joined: passed over, as apply_stream_record would.
    if (private_message->epoch < *joined) return true;
    if (!group) {
      auto loaded = load_group(conversation);
      if (!loaded) return false;
      group = std::move(*loaded);
    }
    HeldMessage h{&record, std::nullopt};
    mls::SignatureCheck check;
    if (auto processed = process_on(*group, *message, &check); processed) {
      if (auto* app = std::get_if<ProcessedApplication>(&*processed)) {
        h.app = std::move(*app);
        checks.add(std::move(check));
      }
    } else {
      h.why = why_unopened(processed.error());
    }
    held.push_back(std::move(h));
    held_ids.insert(id);
    if (digest) held_digests.insert(std::move(*digest));
    return true;
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto held_back = hold(items[i]);
    if (!held_back) return fail(held_back.error());
    if (*held_back) continue;
    if (auto flushed = flush(); !flushed) return fail(flushed.error());
    auto applied = apply_stream_record(conversation, items[i]);
    if (!applied) return fail(applied.error());
    if (!*applied) return std::optional<std::size_t>(i);
  }
  if (auto flushed = flush(); !flushed) return fail(flushed.error());
  // Those that waited too long end here even when no commit comes.
  if (auto released = release_held(conversation); !released) return fail(released.error());
  return std::optional<std::size_t>();
}

Result<std::optional<std::string>, E2eError> E2eEngine::read_cursor(std::string_view conversation) {
  auto stmt = conn_.prepare_cached("SELECT seq FROM e2e_cursors WHERE account = ?1 AND conversation = ?2");
  if (!stmt) return fail(E2eError::from_sqlite(stmt.error()));
  if (auto b = stmt->bind_all(account_, conversation); !b) return fail(E2eError::from_sqlite(b.error()));
  auto row = stmt->step();
  if (!row) return fail(E2eError::from_sqlite(row.error()));
  if (!*row) return std::optional<std::string>();
  auto seq = stmt->column<std::string>(0);
  if (!seq) return fail(E2eError::from_sqlite(seq.error()));
  return std::optional<std::string>(std::move(*seq));
}

}  // namespace nimbrel::e2e
