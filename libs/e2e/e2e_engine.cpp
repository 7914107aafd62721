/*
 * Opens an account's engine on its SQLite database and keeps the whole MLS storage as one sealed
 * row. Opening creates the tables, reads the row, unseals and decodes it when the label matches,
 * checks the device certificate and only then builds the engine and saves. save_state goes the
 * other way: it encodes the storage under its lock, seals the bytes and replaces the row. Changes
 * to groups live in memory until that call, so callers must make it after each change they mean to
 * keep.
 */
#include "libs/e2e/e2e_engine.h"

#include "libs/e2e/encodings.h"
#include "platform/sqlite/statement.h"

namespace nimbrel::e2e {

// Existing tables are never altered: there is no migration.
const std::string_view e2e_schema = R"sql(
CREATE TABLE IF NOT EXISTS e2e_state (
  account TEXT PRIMARY KEY,
  member TEXT NOT NULL,
  data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS e2e_messages (
  account TEXT NOT NULL,
  conversation TEXT NOT NULL,
  id TEXT NOT NULL,
  sender TEXT NOT NULL,
  at TEXT NOT NULL,
  body BLOB,
  notice TEXT,
  text TEXT,
  mentions TEXT NOT NULL DEFAULT '[]',
  edited_at TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  unreadable INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account, conversation, id)
);
-- The digest of each message ciphertext taken, by the message it became (none yet for one
-- this device sealed and has not seen in the stream): a ciphertext served again under
-- another id is a copy, and dropped.
CREATE TABLE IF NOT EXISTS e2e_ciphertexts (
  account TEXT NOT NULL,
  conversation TEXT NOT NULL,
  digest BLOB NOT NULL,
  message TEXT,
  PRIMARY KEY (account, conversation, digest)
);
-- Others' message records that could not be opened yet for want of the group or of the
-- commit they were sealed after, with the time they were first held (seconds since 1970).
CREATE TABLE IF NOT EXISTS e2e_held (
  account TEXT NOT NULL,
  conversation TEXT NOT NULL,
  id TEXT NOT NULL,
  record TEXT NOT NULL,
  held_at INTEGER NOT NULL,
  PRIMARY KEY (account, conversation, id)
);
CREATE TABLE IF NOT EXISTS e2e_versions (
  account TEXT NOT NULL,
  conversation TEXT NOT NULL,
  message TEXT NOT NULL,
  seq TEXT NOT NULL,
  at TEXT NOT NULL,
  body BLOB NOT NULL,
  PRIMARY KEY (account, message, seq)
);
CREATE TABLE IF NOT EXISTS e2e_cursors (
  account TEXT NOT NULL,
  conversation TEXT NOT NULL,
  seq TEXT NOT NULL,
  PRIMARY KEY (account, conversation)
);
CREATE TABLE IF NOT EXISTS e2e_identities (
  account TEXT NOT NULL,
  user TEXT NOT NULL,
  identity_pub TEXT NOT NULL,
  since TEXT NOT NULL,
  PRIMARY KEY (account, user)
);
CREATE TABLE IF NOT EXISTS e2e_verified (
  account TEXT NOT NULL,
  user TEXT NOT NULL,
  identity_pub TEXT NOT NULL,
  verified INTEGER NOT NULL,
  at TEXT NOT NULL,
  PRIMARY KEY (account, user)
);
CREATE TABLE IF NOT EXISTS e2e_people (
  account TEXT NOT NULL,
  conversation TEXT NOT NULL,
  user TEXT NOT NULL,
  PRIMARY KEY (account, conversation, user)
);
)sql";

namespace {

// One e2e_state row as read, with `data` still sealed; the label is readable without the key and
// decides whether the data is opened at all.
struct StoredState {
  std::string label;
  sqlite::Blob data;
};

// Tells three cases apart: an error, no row for the account (an empty optional) and a row. The
// account is the primary key, so a single step is enough.
Result<std::optional<StoredState>, sqlite::Error> read_stored_state(sqlite::Connection& conn,
                                                                  const std::string& account) {
  auto stmt = conn.prepare("SELECT member, data FROM e2e_state WHERE account = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(account); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<StoredState>();
  auto label = stmt->column<std::string>(0);
  if (!label) return fail(label.error());
  auto data = stmt->column<sqlite::Blob>(1);
  if (!data) return fail(data.error());
  return std::optional<StoredState>(StoredState{std::move(*label), std::move(*data)});
}

// The snapshot saved under this label, unsealed and decoded; nothing for another label.
Result<StorageEntries, E2eError> restore(const StateKey& state_key,
                                         const std::optional<StoredState>& stored,
                                         const std::string& label) {
  // The label is compared before anything is unsealed. A row saved under label A and opened as B
  // gives an empty storage, and A's data is not decoded.
  if (!stored || stored->label != label) return StorageEntries{};
  auto plain = open_sealed_value(state_key, stored->data);
  // The failure must be passed on, not turned into an empty storage: open would save that over the
  // row and lose the groups and private keys in it.
  if (!plain) return fail(plain.error());
  return decode_snapshot(crypto::ByteView(plain->data(), plain->size()));
}

}  // namespace

// Private and without checks of its own; open hands it parts that were already restored and
// compared.
E2eEngine::E2eEngine(std::unique_ptr<MlsStorage> storage, MemberId member,
                     crypto::Ed25519KeyPair signer, StateKey state_key, sqlite::Connection conn,
                     std::string account, std::string member_label)
    : storage_(std::move(storage)),
      decoded_groups_(make_decoded_groups()),
      member_(std::move(member)),
      signer_(std::move(signer)),
      state_key_(std::move(state_key)),
      conn_(std::move(conn)),
      account_(std::move(account)),
      member_label_(std::move(member_label)) {}

// The storage is held by pointer, so moving an engine hands over the same storage and lock; the
// engine moved from has none and must not be used.
E2eEngine::E2eEngine(E2eEngine&&) noexcept = default;
E2eEngine& E2eEngine::operator=(E2eEngine&&) noexcept = default;
E2eEngine::~E2eEngine() = default;

Result<E2eEngine, E2eError> E2eEngine::open(const std::filesystem::path& path,
                                            const StateKey& state_key, std::string account,
                                            const crypto::Ed25519Seed& signing_seed,
                                            MemberId member) {
  auto conn = sqlite::Connection::open(path);
  if (!conn) return fail(E2eError::from_sqlite(conn.error()));
  // Lets a statement wait up to 5000 milliseconds for another connection's lock before it fails as
  // busy.
  if (auto r = conn->exec("PRAGMA busy_timeout = 5000;"); !r) return fail(E2eError::from_sqlite(r.error()));
  // Runs on every open; IF NOT EXISTS makes it do nothing to tables that are already there.
  if (auto r = conn->exec(e2e_schema); !r) return fail(E2eError::from_sqlite(r.error()));

  auto stored = read_stored_state(*conn, account);
  if (!stored) return fail(E2eError::from_sqlite(stored.error()));
  // Worked out before `member` is moved into the engine, and needed first by restore to match the
  // stored row.
  std::string label = e2e::member_label(member);

  auto entries = restore(state_key, *stored, label);
  if (!entries) return fail(entries.error());
  auto storage = std::make_unique<MlsStorage>();
  {
    auto lock = storage->write();
    if (!lock) return fail(E2eError::internal("store lock"));
    **lock = std::move(*entries);
  }

  crypto::Ed25519KeyPair signer = crypto::Ed25519KeyPair::from_seed(signing_seed);
  // A member without a device certificate skips this check. For one with it, a mismatch returns
  // before the save below, so the stored row stays as it was.
  if (const DeviceCert* cert = member.cert()) {
    auto device_pub = decode_base64url(cert->device_pub);
    if (!device_pub) return fail(device_pub.error());
    const auto& own = signer.public_key();
    // The sizes are compared first because this form of std::equal reads as many bytes from the
    // second range as the first one has; a shorter decoded key would be read past its end.
    if (device_pub->size() != own.size() ||
        !std::equal(own.begin(), own.end(), device_pub->begin())) {
      return fail(E2eError::invalid("the certificate is for another device key"));
    }
  }

  E2eEngine engine(std::move(storage), std::move(member), std::move(signer), state_key,
                   std::move(*conn), std::move(account), std::move(label));
  // Puts this member's label and storage into the row at once, so the next open under the same
  // label finds them. An engine whose state cannot be written is not handed out.
  if (auto saved = engine.save_state(); !saved) return fail(saved.error());
  return engine;
}

// Starts no transaction of its own, which lets apply_page_in_transaction include it in a page's;
// called elsewhere, the single statement commits by itself.
Result<void, E2eError> E2eEngine::save_state() {
  // Declared outside the block so that sealing and the database write run on the encoded copy,
  // after the lock is released.
  crypto::ByteBuffer snapshot;
  {
    auto lock = storage_->read();
    if (!lock) return fail(E2eError::internal("store lock"));
    snapshot = encode_snapshot(**lock);
  }
  auto sealed = seal_value(state_key_, snapshot);
  if (!sealed) return fail(sealed.error());
  // One row per account, replaced whole. The label and data change in the same statement, so a
  // snapshot cannot end up under another member's label.
  auto stmt = conn_.prepare_cached(
      "INSERT INTO e2e_state (account, member, data) VALUES (?1, ?2, ?3)\n"
      "             ON CONFLICT(account) DO UPDATE SET member = excluded.member, data = excluded.data");
  if (!stmt) return fail(E2eError::from_sqlite(stmt.error()));
  if (auto b = stmt->bind_all(account_, member_label_, crypto::ByteView(*sealed)); !b) {
    return fail(E2eError::from_sqlite(b.error()));
  }
  if (auto r = stmt->execute(); !r) return fail(E2eError::from_sqlite(r.error()));
  return {};
}

}  // namespace nimbrel::e2e
