// The rescan's walk over a tree of many folders (listed by several threads):
// what it indexes and what it leaves out, checked against the tree as built.
#include <gtest/gtest.h>

#include <map>

#include "libs/vaultstore/rescan.h"
#include "libs/vaultstore/tests/store_fixture.h"

namespace nimbrel::vaultstore {
namespace {

using testing::write_file;
namespace fs = std::filesystem;

class RescanWalk : public testing::StoreFixture {
 protected:
  // Writes a file the index should hold, with its path as content.
  void indexed(const std::string& path) {
    write_file(vault.at(path), path);
    expected[path] = contracts::hash_bytes(std::string_view(path));
  }

  std::map<std::string, contracts::ContentHash> held() {
    std::map<std::string, contracts::ContentHash> out;
    auto store = registry.get(vault_id);
    EXPECT_TRUE(store);
    auto files = (*store)->index->list_files();
    EXPECT_TRUE(files);
    for (auto& entry : *files) out[entry.path] = entry.hash;
    return out;
  }

  std::map<std::string, contracts::ContentHash> expected;
};

TEST_F(RescanWalk, IndexesWhatTheRulesAllowAndLeavesTheRestOut) {
  for (int i = 0; i < 40; ++i) {
    std::string folder = "n" + std::to_string(i % 4);
    for (int depth = 0; depth < i % 5; ++depth) folder += "/d" + std::to_string(depth);
    indexed(folder + "/p" + std::to_string(i) + ".md");
    indexed(folder + "/q" + std::to_string(i) + ".md");
  }
  indexed("top.md");
  indexed(".obsidian/app.json");
  indexed(".nimbrel/vault.yaml");
  write_file(vault.at(".nimbrelignore"), "ignored/\n");
  expected[".nimbrelignore"] = contracts::hash_bytes(std::string_view("ignored/\n"));
  write_file(vault.at("ignored/x.md"), "x");
  write_file(vault.at(".nimbrel/ignore.local"), "# nothing\n");
  write_file(vault.at(".nimbrel/versions/old.md"), "v");
  write_file(vault.at(".trash/01ARZ3NDEKTSV4RRFFQ69G5FAV/gone.md"), "g");
  write_file(vault.at("n1/.trash/x.md"), "t");
  write_file(vault.at(".git/HEAD"), "h");
  write_file(vault.at("CON.md"), "c");
  write_file(vault.at("n2/ends."), "e");
  write_file(vault.root / "bad\xff.md", "b");
  fs::create_symlink(vault.at("top.md"), vault.at("n0/link.md"));
  fs::create_symlink(vault.at("n1"), vault.at("linked"));
  // A name on disk that is not in NFC: indexed under its NFC form, read under its own.
  write_file(vault.root / "cafe\xcc\x81.md", "decomposed");
  expected["caf\xc3\xa9.md"] = contracts::hash_bytes(std::string_view("decomposed"));

  open();
  EXPECT_EQ(held(), expected);
  EXPECT_TRUE(run(registry.rescan(vault_id))->empty());

  fs::remove(vault.at("n1/d0/p21.md"));
  write_file(vault.at("n3/d0/d1/d2/new.md"), "new");
  auto changes = run(registry.rescan(vault_id));
  ASSERT_TRUE(changes) << changes.error().message();
  ASSERT_EQ(changes->size(), 2u);
  EXPECT_EQ((*changes)[0].path, "n3/d0/d1/d2/new.md");
  EXPECT_EQ((*changes)[0].op, ChangeOp::Put);
  EXPECT_EQ((*changes)[1].path, "n1/d0/p21.md");
  EXPECT_EQ((*changes)[1].op, ChangeOp::Delete);
}

TEST_F(RescanWalk, AFolderThatCannotBeListedFailsTheRescanAndRecordsNothing) {
  indexed("a/x.md");
  indexed("b/y.md");
  open();
  auto store = registry.get(vault_id);
  ASSERT_TRUE(store);
  fs::remove(vault.at("b/y.md"));
  fs::permissions(vault.at("a"), fs::perms::none);
  Result<std::vector<Change>, StoreError> changes;
  {
    // Threads started under it obey permissions too.
    testing::ObeyPermissions obey;
    ASSERT_TRUE(obey.ok());
    changes = rescan_folder(*(*store)->index, vault.root, IgnoreRules{});
  }
  fs::permissions(vault.at("a"), fs::perms::owner_all);
  ASSERT_FALSE(changes);
  EXPECT_EQ(io_code_of(changes.error()), std::errc::permission_denied);
  EXPECT_EQ(held(), expected);
}

}  // namespace
}  // namespace nimbrel::vaultstore
