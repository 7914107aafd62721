// Opening the engine: schema, the state saved per member label, and the refusals that
// leave the saved state alone.
#include <gtest/gtest.h>

#include "libs/e2e/tests/e2e_fixtures.h"
#include "platform/sqlite/statement.h"

namespace nimbrel::e2e {
namespace {

using testing::Device;
using testing::open_engine;
using testing::state_key;

// Opens engines on one database file and checks the result from outside, through a second SQLite
// connection. state_row fetches an account's sealed row, unsealed opens it with the state key and
// decodes the snapshot, and put changes the live storage that save_state writes out. A successful
// open seals the row afresh, so tests of a refused open or save compare the sealed bytes from
// before and after.
struct StateRow {
  std::string member;
  sqlite::Blob data;
};

StateRow state_row(const std::filesystem::path& db, std::string_view account = testing::account) {
  auto conn = sqlite::Connection::open(db);
  auto stmt = conn->prepare("SELECT member, data FROM e2e_state WHERE account = ?1");
  EXPECT_TRUE(stmt->bind_all(account).has_value());
  EXPECT_TRUE(*stmt->step());
  return {*stmt->column<std::string>(0), *stmt->column<sqlite::Blob>(1)};
}

StorageEntries unsealed(const StateRow& row, const StateKey& key = state_key()) {
  auto plain = open_sealed_value(key, row.data);
  EXPECT_TRUE(plain.has_value());
  return *decode_snapshot(crypto::ByteView(plain->data(), plain->size()));
}

// The write guard is a temporary, so the lock is released at the end of the statement. Tests that
// want the entry in the database call save_state afterwards.
void put(E2eEngine& engine, std::string_view k, std::string_view v) {
  (**engine.storage().write())[crypto::ByteBuffer(k.begin(), k.end())] =
      crypto::ByteBuffer(v.begin(), v.end());
}

class E2eEngineStore : public ::testing::Test {
 protected:
  nimbrel::testing::TempDir dir;
  std::filesystem::path db = dir / "local.db";
  Device device;
};

TEST_F(E2eEngineStore, FirstOpenCreatesTheTablesAndAnEmptyState) {
  auto engine = open_engine(db, device);
  auto conn = sqlite::Connection::open(db);
  // The inner query sorts the names before they are joined, so the expected text does not depend
  // on creation order.
  auto stmt = conn->prepare(
      "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
      "ORDER BY name)");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->column<std::string>(0),
            "e2e_ciphertexts e2e_cursors e2e_held e2e_identities e2e_messages e2e_people e2e_state e2e_verified e2e_versions");
  const StateRow row = state_row(db);
  EXPECT_EQ(row.member, member_label(device.member));
  EXPECT_TRUE(unsealed(row).empty());
  EXPECT_FALSE(engine.commit_refused);
}

TEST_F(E2eEngineStore, ReopenRestoresTheSavedStorageUnderANewNonce) {
  {
    auto engine = open_engine(db, device);
    put(engine, "group/a", "one");
    put(engine, "kp/b", "two");
    ASSERT_TRUE(engine.save_state().has_value());
  }
  const StateRow before = state_row(db);
  auto engine = open_engine(db, device);
  const StateRow after = state_row(db);
  // Nothing is saved between the two reads, so the new bytes come from the second open, which
  // seals the same entries again.
  EXPECT_NE(before.data, after.data);
  EXPECT_EQ(unsealed(before), unsealed(after));
  EXPECT_EQ(**engine.storage().read(), unsealed(after));
  EXPECT_EQ(unsealed(after).size(), 2u);
}

TEST_F(E2eEngineStore, WrongStateKeyFailsAndLeavesTheRow) {
  { open_engine(db, device); }
  const StateRow before = state_row(db);
  // The row was sealed with a key filled with 7, and this one is filled with 9. Unchanged bytes
  // below show that the open stopped before resealing.
  auto engine = E2eEngine::open(db, state_key(9), std::string(testing::account), device.seed, device.member);
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error(), E2eError::storage("the local state key does not open this"));
  EXPECT_EQ(state_row(db).data, before.data);
}

TEST_F(E2eEngineStore, AnotherLabelStartsEmptyAndReplacesTheRow) {
  {
    auto engine = open_engine(db, device);
    put(engine, "group/a", "one");
    ASSERT_TRUE(engine.save_state().has_value());
  }
  // A sibling shares the identity key but has its own seed and certificate, hence another label
  // under the same account.
  const Device other = device.sibling("desktop");
  auto engine = open_engine(db, other);
  EXPECT_TRUE(engine.storage().read().value()->empty());
  EXPECT_EQ(state_row(db).member, member_label(other.member));

  // A server member has no certificate to check.
  auto server = E2eEngine::open(db, state_key(), "https://s2.example", device.seed, MemberId::server("s2"));
  ASSERT_TRUE(server.has_value()) << server.error();
  EXPECT_EQ(state_row(db, "https://s2.example").member, "server");
}

TEST_F(E2eEngineStore, CertificateOfAnotherKeyIsRefusedAfterTheRestore) {
  { open_engine(db, device); }
  const StateRow before = state_row(db);
  const Device other;
  // The seed belongs to other, while the certificate names the key of device.
  auto wrong = E2eEngine::open(db, state_key(), std::string(testing::account), other.seed, device.member);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), E2eError::invalid("the certificate is for another device key"));
  EXPECT_EQ(state_row(db).data, before.data);

  // A damaged snapshot is reported first.
  auto conn = sqlite::Connection::open(db);
  auto stmt = conn->prepare("UPDATE e2e_state SET data = ?1");
  // The length is explicit because of the zero bytes: 8 characters plus 8 further bytes make 16,
  // and a plain C string would end after the first 8. Sealing with the right key lets the seal
  // open, so that only the snapshot decoding fails.
  const std::string junk("nmmls01\n\0\0\0\0\0\0\0\x05", 16);
  auto sealed = seal_value(state_key(), crypto::ByteView(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
  ASSERT_TRUE(stmt->bind_all(crypto::ByteView(*sealed)).has_value());
  ASSERT_TRUE(stmt->execute().has_value());
  // Both the snapshot and the seed are wrong here; getting the snapshot error shows that the
  // restore runs before the certificate check.
  wrong = E2eEngine::open(db, state_key(), std::string(testing::account), other.seed, device.member);
  EXPECT_EQ(wrong.error(), E2eError::invalid("MLS state snapshot"));

  DeviceCert bad = *device.member.cert();
  bad.device_pub = "not*base64";
  // A fresh file keeps the damaged row out of this case. The '*' is outside the base64url
  // alphabet, so the key text fails before any comparison.
  wrong = E2eEngine::open(dir / "b.db", state_key(), std::string(testing::account), device.seed, MemberId::device(bad));
  EXPECT_EQ(wrong.error(), E2eError::invalid("not base64url"));
}

TEST_F(E2eEngineStore, ExistingTablesAreNotAltered) {
  {
    auto conn = sqlite::Connection::open(db);
    ASSERT_TRUE(conn->exec("CREATE TABLE e2e_people (odd TEXT)").has_value());
  }
  open_engine(db, device);
  auto conn = sqlite::Connection::open(db);
  auto stmt = conn->prepare("SELECT sql FROM sqlite_master WHERE name = 'e2e_people'");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->column<std::string>(0), "CREATE TABLE e2e_people (odd TEXT)");

  // SQLite can create a missing file but not its missing directory.
  auto bad = E2eEngine::open(dir / "missing" / "x.db", state_key(), "a", device.seed, device.member);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), E2eError::Kind::storage);
}

TEST_F(E2eEngineStore, PoisonedStoreLockFailsTheSave) {
  auto engine = open_engine(db, device);
  const StateRow before = state_row(db);
  try {
    // The guard is still held when the exception unwinds the block, which poisons the lock for the
    // save that follows.
    auto lock = engine.storage().write();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(engine.save_state().error(), E2eError::internal("store lock"));
  EXPECT_EQ(state_row(db).data, before.data);
}

}  // namespace
}  // namespace nimbrel::e2e
