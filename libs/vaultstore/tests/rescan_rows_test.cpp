// The index side of the rescan: rows not as this store writes them are read
// the way the index reads them, and chunk lists of many files all get stored.
#include <gtest/gtest.h>

#include "libs/vaultstore/rescan.h"
#include "libs/vaultstore/tests/store_fixture.h"

namespace nimbrel::vaultstore {
namespace {

using testing::write_file;

class RescanRows : public testing::StoreFixture {
 protected:
  std::shared_ptr<VaultIndex> index() {
    auto store = registry.get(vault_id);
    EXPECT_TRUE(store);
    return (*store)->index;
  }

  void exec(const std::string& sql) {
    auto done = index()->with_connection([&](sqlite::Connection& db) { return db.exec(sql); });
    ASSERT_TRUE(done && *done);
  }

  std::int64_t count(const std::string& sql) {
    auto n = index()->with_connection([&](sqlite::Connection& db) {
      auto statement = db.prepare(sql);
      EXPECT_TRUE(statement && statement->step());
      return *statement->column_int64(0);
    });
    return n ? *n : -1;
  }
};

// A row whose stored path is not in NFC is the NFC path's row, as for every
// reader of the index: the file under that name is not new, the row not gone.
TEST_F(RescanRows, AStoredPathNotInNfcStandsForItsNfcForm) {
  write_file(vault.root / "caf\xc3\xa9.md", "cafe");
  open();
  exec("UPDATE files SET path = 'cafe' || char(0x301) || '.md'");
  auto changes = run(registry.rescan(vault_id));
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_TRUE(changes->empty());
}

TEST_F(RescanRows, AStoredHashThatIsNoneFailsTheRescanAsTheIndexDoes) {
  write_file(vault.at("a.md"), "a");
  open();
  exec("UPDATE files SET hash = 'not a hash'");
  auto changes = run(registry.rescan(vault_id));
  ASSERT_FALSE(changes);
  EXPECT_EQ(changes.error().message(), index()->list_files().error().message());
}

TEST_F(RescanRows, EveryFileOfALargeRescanGetsItsChunkList) {
  constexpr int files = 2500;  // more than one transaction's worth
  for (int i = 0; i < files; ++i) write_file(vault.at("f/" + std::to_string(i) + ".md"), std::to_string(i));
  open();
  EXPECT_EQ(count("SELECT COUNT(DISTINCT file_hash) FROM chunks"), files);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE hash NOT IN (SELECT file_hash FROM chunks)"), 0);
}

}  // namespace
}  // namespace nimbrel::vaultstore
