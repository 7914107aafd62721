/*
 * Keeps, per account, which people belong to a conversation, the identity key recorded for each
 * person and whether that key was verified. A key is first learnt through learn_identity and is
 * replaced only by record_people, which then withdraws the verified mark and writes a notice into
 * the conversations that list the person. A mark counts only while the key it was made for is
 * still the recorded one. Database failures come back as E2eError, except in credited_to, which
 * answers false.
 */
#include "libs/e2e/people.h"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "libs/e2e/e2e_engine.h"
#include "libs/e2e/encodings.h"
#include "libs/e2e/safety.h"
#include "platform/codec/rfc3339.h"
#include "platform/codec/ulid.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"

namespace nimbrel::e2e {

// Tolerates a malformed answer: without an object holding a "people" array the result is empty,
// and an entry that yields no user is skipped while the others are kept. An empty result therefore
// doesn't tell a bad answer from a conversation without people.
std::vector<std::string> people_of_conversation(const nlohmann::json& answer) {
  std::vector<std::string> out;
  if (!answer.is_object()) return out;
  const auto people = answer.find("people");
  if (people == answer.end() || !people->is_array()) return out;
  for (const nlohmann::json& person : *people) {
    if (auto user = json_string(person, "user")) out.push_back(std::move(*user));
  }
  return out;
}

// Expects a statement that is already bound, and steps it until no row is left. A failing step or
// column read discards what was collected, so a caller never takes a partial list for the whole
// one.
Result<std::vector<std::string>, E2eError> first_column_texts(sqlite::Statement& statement) {
  std::vector<std::string> out;
  for (;;) {
    auto row = statement.step();
    if (!row) return fail(E2eError::from_sqlite(row.error()));
    if (!*row) return out;
    auto text = statement.column<std::string>(0);
    if (!text) return fail(E2eError::from_sqlite(text.error()));
    out.push_back(std::move(*text));
  }
}

std::string engine_now() {
  return codec::format_rfc3339(std::chrono::system_clock::now(), codec::FractionDigits::milliseconds);
}

namespace {

// Runs a statement that changes rows, with its parameters bound in order.
template <class... T>
Result<void, E2eError> run_people_statement(sqlite::Connection& conn, std::string_view sql,
                                            const T&... values) {
  auto statement = conn.prepare_cached(sql);
  if (!statement) return fail(E2eError::from_sqlite(statement.error()));
  // The first value goes to ?1, the second to ?2 and so on, so callers must list the values by
  // parameter number, not by where the parameters stand in the SQL.
  if (auto bound = statement->bind_all(values...); !bound) {
    return fail(E2eError::from_sqlite(bound.error()));
  }
  if (auto done = statement->execute(); !done) return fail(E2eError::from_sqlite(done.error()));
  return {};
}

// An id that sorts after every message of the conversation: a new ULID, or the largest id
// plus one when that one lies at or beyond the present (a clock behind the server's).
Result<std::string, E2eError> notice_id(sqlite::Connection& conn, std::string_view account,
                                        std::string_view conversation) {
  auto statement =
      conn.prepare_cached("SELECT MAX(id) FROM e2e_messages WHERE account = ?1 AND conversation = ?2");
  if (!statement) return fail(E2eError::from_sqlite(statement.error()));
  if (auto bound = statement->bind_all(account, conversation); !bound) {
    return fail(E2eError::from_sqlite(bound.error()));
  }
  auto row = statement->step();
  if (!row) return fail(E2eError::from_sqlite(row.error()));
  // MAX without GROUP BY yields one row even for a conversation without messages, and its value is
  // then NULL. The column is read as an optional for that reason, and the fresh ULID is used.
  std::optional<std::string> largest;
  if (*row) {
    auto text = statement->column<std::optional<std::string>>(0);
    if (!text) return fail(E2eError::from_sqlite(text.error()));
    largest = std::move(*text);
  }
  codec::Ulid id = codec::Ulid::generate();
  if (largest) {
    // If the stored largest id is T+5 and the fresh one T, the notice gets T+5 plus one. An id
    // that doesn't parse as a ULID, or that can't be incremented, leaves the fresh one in use.
    if (auto parsed = codec::Ulid::parse(*largest); parsed && *parsed >= id) {
      if (auto next = parsed->incremented()) id = *next;
    }
  }
  return id.to_string();
}

}  // namespace

// An empty optional means that no key is recorded for the user, which callers must tell apart from
// a failed read.
Result<std::optional<std::string>, E2eError> E2eEngine::identity_key(std::string_view user) {
  auto statement =
      conn_.prepare_cached("SELECT identity_pub FROM e2e_identities WHERE account = ?1 AND user = ?2");
  if (!statement) return fail(E2eError::from_sqlite(statement.error()));
  if (auto bound = statement->bind_all(account_, user); !bound) {
    return fail(E2eError::from_sqlite(bound.error()));
  }
  auto keys = first_column_texts(*statement);
  if (!keys) return fail(keys.error());
  if (keys->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(keys->front()));
}

// Looks for the same key under a different user of this account. The user's own row is excluded,
// so a person who already holds the key isn't reported as a conflict.
Result<std::optional<std::string>, E2eError> other_holder_of_key(sqlite::Connection& conn, std::string_view account,
                                                                 std::string_view user, std::string_view key) {
  auto statement = conn.prepare_cached(
      "SELECT user FROM e2e_identities WHERE account = ?1 AND identity_pub = ?2 AND user <> ?3 LIMIT 1");
  if (!statement) return fail(E2eError::from_sqlite(statement.error()));
  if (auto bound = statement->bind_all(account, key, user); !bound) {
    return fail(E2eError::from_sqlite(bound.error()));
  }
  auto users = first_column_texts(*statement);
  if (!users) return fail(users.error());
  if (users->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(users->front()));
}

bool credited_to(E2eEngine& engine, std::string_view user, std::string_view identity_pub,
                 const std::optional<std::string>& offered) {
  // A first identity key is learnt only when the record names the credential's own: otherwise
  // the server could pin a key of its choosing.
  if (offered && *offered != identity_pub) return false;
  // With nothing offered this only reads the recorded key, so a person whose key is already known
  // can still be credited. With a matching offer and no recorded key, the key is stored first and
  // then compared.
  auto recorded = engine.learn_identity(user, offered);
  if (!recorded || !*recorded || **recorded != identity_pub) return false;
  // Comparing the recorded key isn't enough: the same key may also stand under another user, and
  // then neither is credited. A failed lookup gives false as well.
  auto holder = other_holder_of_key(engine.conn(), engine.account(), user, identity_pub);
  return holder && !*holder;
}

// Without an '@' the search gives npos and substr keeps the whole text, so "u1@host" and "u1" both
// become "u1".
std::string person_name(std::string_view user) { return std::string(user.substr(0, user.find('@'))); }

Result<std::optional<std::string>, E2eError> E2eEngine::learn_identity(
    std::string_view user, const std::optional<std::string>& key) {
  auto recorded = identity_key(user);
  // Three cases end here: a failed read, a key already recorded, and no key offered. A recorded
  // key is thus returned even when it differs from the offered one, so the caller has to compare
  // the result.
  if (!recorded || *recorded || !key) return recorded;
  // One identity key belongs to one person: a server that names it for a second user would
  // have that user credited with the first one's messages.
  auto holder = other_holder_of_key(conn_, account_, user, *key);
  if (!holder) return fail(holder.error());
  // The result is still empty here, so a refused key looks to the caller like an unknown one, not
  // like an error.
  if (*holder) return recorded;
  if (auto r = run_people_statement(
          conn_,
          "INSERT OR IGNORE INTO e2e_identities (account, user, identity_pub, since) VALUES (?1, ?2, ?3, ?4)",
          account_, user, *key, engine_now());
      !r) {
    return fail(r.error());
  }
  // Read back rather than returning the offered key: when the insert was ignored, the row already
  // in the table is the one that counts.
  return identity_key(user);
}

Result<void, E2eError> E2eEngine::write_safety_notice(std::string_view conversation,
                                                      std::string_view user) {
  auto id = notice_id(conn_, account_, conversation);
  if (!id) return fail(id.error());
  // The ordered JSON type keeps "kind" ahead of "user" in the stored text.
  const nlohmann::ordered_json notice = {{"kind", "safety"}, {"user", user}};
  const std::string name = person_name(user);
  return run_people_statement(
      conn_,
      "INSERT OR IGNORE INTO e2e_messages (account, conversation, id, sender, at, notice, text)\n"
      "             VALUES (?1, ?2, ?3, 'system', ?4, ?5, ?6)",
      account_, conversation, *id, engine_now(),
      notice.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
      name + "'s safety number changed");
}

namespace {

// The conversation's people as the list names them; nothing is written when they already are.
Result<void, E2eError> replace_people_rows(sqlite::Connection& conn, std::string_view account,
                                          std::string_view conversation, const std::vector<Person>& people) {
  auto listed = conn.prepare_cached("SELECT user FROM e2e_people WHERE account = ?1 AND conversation = ?2");
  if (!listed) return fail(E2eError::from_sqlite(listed.error()));
  if (auto bound = listed->bind_all(account, conversation); !bound) return fail(E2eError::from_sqlite(bound.error()));
  auto stored = first_column_texts(*listed);
  if (!stored) return fail(stored.error());
  listed->reset();
  // Both lists are sorted and the wanted one loses its duplicates, so the comparison ignores the
  // order in which people were named. A list of b, a, b equals stored rows a, b and causes no
  // write.
  std::vector<std::string> wanted;
  wanted.reserve(people.size());
  for (const Person& person : people) wanted.push_back(person.user);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::sort(stored->begin(), stored->end());
  if (*stored != wanted) {
    if (auto r = run_people_statement(
            conn, "DELETE FROM e2e_people WHERE account = ?1 AND conversation = ?2", account,
            conversation);
        !r) {
      return r;
    }
    for (const Person& person : people) {
      if (auto r = run_people_statement(
              conn, "INSERT OR IGNORE INTO e2e_people (account, conversation, user) VALUES (?1, ?2, ?3)",
              account, conversation, person.user);
          !r) {
        return r;
      }
    }
  }
  return {};
}

}  // namespace

Result<void, E2eError> E2eEngine::record_people(std::string_view conversation,
                                                const std::vector<Person>& people) {
  // An empty list leaves the stored people untouched, so this call can't be used to clear a
  // conversation.
  if (people.empty()) return {};
  // The list in one transaction: it is never seen (or left by a crash) half rewritten, and a
  // sync that finds it as it was writes nothing.
  const auto rows = [&] { return replace_people_rows(conn_, account_, conversation, people); };
  // SQLite doesn't nest BEGIN, so the rows join a transaction the caller has open, and get one of
  // their own only when there is none.
  auto replaced = conn_.in_transaction()
                      ? rows()
                      : sqlite::in_transaction(conn_, sqlite::TransactionKind::immediate, rows,
                                               [](sqlite::Error e) { return E2eError::from_sqlite(std::move(e)); });
  if (!replaced) return replaced;
  const DeviceCert* own_cert = member_.cert();
  for (const Person& person : people) {
    auto recorded = identity_key(person.user);
    if (!recorded) return fail(recorded.error());
    // A first key replaces nothing, so there is no mark to withdraw and no notice to write.
    if (!*recorded) {
      if (auto learned = learn_identity(person.user, person.identity_pub); !learned) {
        return fail(learned.error());
      }
      continue;
    }
    if (**recorded == person.identity_pub) continue;
    auto holder = other_holder_of_key(conn_, account_, person.user, person.identity_pub);
    if (!holder) return fail(holder.error());
    if (*holder) continue;  // another person's key: the recorded one stays
    const std::string now = engine_now();
    if (auto r = run_people_statement(
            conn_, "UPDATE e2e_identities SET identity_pub = ?1, since = ?2 WHERE account = ?3 AND user = ?4",
            person.identity_pub, now, account_, person.user);
        !r) {
      return r;
    }
    // The mark must be cleared even though is_verified compares keys. If a person went from key A
    // to B and back to A, a mark left at 1 for A would count again without a new comparison.
    if (auto r = run_people_statement(
            conn_, "UPDATE e2e_verified SET verified = 0, at = ?1 WHERE account = ?2 AND user = ?3", now,
            account_, person.user);
        !r) {
      return r;
    }
    // The new key is the one in this device's own certificate, so the person is the account's own
    // user. The key is recorded and the mark withdrawn, but no conversation gets a notice.
    if (own_cert != nullptr && own_cert->identity_pub == person.identity_pub) continue;
    // The notice goes to every conversation that lists the person, not just the one being
    // recorded. That one is included because its rows were written above, before the keys were
    // looked at.
    auto statement =
        conn_.prepare_cached("SELECT conversation FROM e2e_people WHERE account = ?1 AND user = ?2");
    if (!statement) return fail(E2eError::from_sqlite(statement.error()));
    if (auto bound = statement->bind_all(account_, person.user); !bound) {
      return fail(E2eError::from_sqlite(bound.error()));
    }
    auto conversations = first_column_texts(*statement);
    if (!conversations) return fail(conversations.error());
    statement->reset();
    for (const std::string& each : *conversations) {
      if (auto r = write_safety_notice(each, person.user); !r) return r;
    }
  }
  return {};
}

// The joined row exists only if the mark is set and was made for the key recorded now, so a
// missing mark, a withdrawn one and a replaced key all give false.
Result<bool, E2eError> E2eEngine::is_verified(std::string_view user) {
  auto statement = conn_.prepare_cached(
      "SELECT 1 FROM e2e_verified v JOIN e2e_identities i ON i.account = v.account AND i.user = v.user\n"
      "                 WHERE v.account = ?1 AND v.user = ?2 AND v.verified = 1 AND v.identity_pub = i.identity_pub");
  if (!statement) return fail(E2eError::from_sqlite(statement.error()));
  if (auto bound = statement->bind_all(account_, user); !bound) {
    return fail(E2eError::from_sqlite(bound.error()));
  }
  auto row = statement->step();
  if (!row) return fail(E2eError::from_sqlite(row.error()));
  return *row;
}

Result<VerifiedMark, E2eError> E2eEngine::set_verified(std::string_view user,
                                                       std::string_view identity_pub,
                                                       bool verified) {
  auto recorded = identity_key(user);
  if (!recorded) return fail(recorded.error());
  // The caller passes the key that was compared. If it was replaced meanwhile, or none is
  // recorded, nothing is stored, so a mark can't land on a key nobody compared. This holds for
  // removing a mark too.
  if (!*recorded || **recorded != identity_pub) {
    return fail(E2eError::conflict("this person's safety number changed: compare again"));
  }
  VerifiedMark mark{std::string(user), std::string(identity_pub), verified, engine_now()};
  // A person has one row per account, which a later call overwrites. Unverifying keeps the row
  // with verified = 0 and a new time instead of deleting it.
  if (auto r = run_people_statement(
          conn_,
          "INSERT INTO e2e_verified (account, user, identity_pub, verified, at) VALUES (?1, ?2, ?3, ?4, ?5)\n"
          "             ON CONFLICT(account, user) DO UPDATE SET identity_pub = excluded.identity_pub,\n"
          "               verified = excluded.verified, at = excluded.at",
          account_, mark.user, mark.identity_pub, mark.verified, mark.at);
      !r) {
    return fail(r.error());
  }
  return mark;
}

// Uses the same join and key comparison as is_verified. The two conditions must change together,
// or the list and the single answer would disagree about a person.
Result<std::vector<std::string>, E2eError> E2eEngine::verified_people() {
  auto statement = conn_.prepare_cached(
      "SELECT v.user FROM e2e_verified v JOIN e2e_identities i ON i.account = v.account AND i.user = v.user\n"
      "             WHERE v.account = ?1 AND v.verified = 1 AND v.identity_pub = i.identity_pub ORDER BY v.user");
  if (!statement) return fail(E2eError::from_sqlite(statement.error()));
  if (auto bound = statement->bind_all(account_); !bound) {
    return fail(E2eError::from_sqlite(bound.error()));
  }
  return first_column_texts(*statement);
}

// The own key comes from this device's certificate and the other one from the recorded identities.
// If either is absent the result is empty rather than an error, as there is nothing to compare
// yet.
Result<std::optional<SafetyNumber>, E2eError> E2eEngine::safety_number(std::string_view own_user,
                                                                       std::string_view other_user) {
  const DeviceCert* own_cert = member_.cert();
  if (own_cert == nullptr) return std::optional<SafetyNumber>();
  auto other_key = identity_key(other_user);
  if (!other_key) return fail(other_key.error());
  if (!*other_key) return std::optional<SafetyNumber>();
  auto number = compute_safety_number(own_user, own_cert->identity_pub, other_user, **other_key);
  if (!number) return fail(number.error());
  return std::optional<SafetyNumber>(std::move(*number));
}

Result<std::vector<std::string>, E2eError> E2eEngine::conversation_people(std::string_view conversation) {
  auto listed = conn_.prepare_cached("SELECT user FROM e2e_people WHERE account = ?1 AND conversation = ?2 ORDER BY user");
  if (!listed) return fail(E2eError::from_sqlite(listed.error()));
  if (auto bound = listed->bind_all(account_, conversation); !bound) return fail(E2eError::from_sqlite(bound.error()));
  auto people = first_column_texts(*listed);
  // Reset before the result is looked at, so the cached statement is rewound whether the read
  // succeeded or failed.
  listed->reset();
  return people;
}

}  // namespace nimbrel::e2e
