// A copy on a file system that refuses RENAME_NOREPLACE and gives no file a second name (a FAT
// or exFAT stick through FUSE): it is still claimed, written, renamed, moved and deleted from,
// and still never replaces what is at a target.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/vaultstore/copy_keeper.h"
#include "libs/vaultstore/tests/store_fixture.h"
#include "libs/vaultstore/tests/system_call_faults.h"

namespace nimbrel::vaultstore {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr const char* keeper = "01HZX3Q7N7B0V5Y8K4W2C6M9AA";

std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder));
  }
  return out;
}

class WithoutLinks : public testing::StoreFixture {
 protected:
  StoreSettings kept() {
    StoreSettings settings;
    settings.keeper = keeper;
    settings.keep_versions = true;
    return settings;
  }
  Result<Entry, StoreError> rename(std::string from, std::string to) {
    return run(registry.rename(vault_id, std::move(from), std::move(to), {}));
  }
  Result<Entry, StoreError> remove(std::string path) { return run(registry.remove(vault_id, std::move(path), {})); }
};

TEST_F(WithoutLinks, ACopyIsClaimedWrittenRenamedMovedAndDeletedFrom) {
  const struct {
    int exclusive_error, link_error;
  } cases[] = {{EINVAL, EPERM}, {EINVAL, EOPNOTSUPP}, {ENOSYS, ENOSYS}, {EINVAL, EMLINK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(std::strerror(c.exclusive_error)) + ", " + std::strerror(c.link_error));
    fs::remove_all(vault.root);
    fs::create_directories(vault.root);
    testing::SystemCallFaults faults;
    faults.refuse_exclusive_renames(c.exclusive_error);
    faults.refuse_links(c.link_error);

    open(kept());
    EXPECT_EQ(read_file(vault.at(copy_keeper_file)), std::string(keeper) + "\n");
    ASSERT_TRUE(write("a.md", "first"));
    ASSERT_TRUE(write("a.md", "second"));
    EXPECT_EQ(files_below(vault.at(".nimbrel/versions")).size(), 1u) << "the replaced page is kept";

    auto renamed = rename("a.md", "b.md");
    ASSERT_TRUE(renamed) << renamed.error().message();
    ASSERT_TRUE(write("taken.md", "taken"));
    EXPECT_FALSE(rename("b.md", "taken.md"));
    write_file(vault.at("unindexed.md"), "not the store's");
    EXPECT_FALSE(rename("b.md", "unindexed.md"));
    EXPECT_EQ(read_file(vault.at("taken.md")), "taken");
    EXPECT_EQ(read_file(vault.at("unindexed.md")), "not the store's");
    auto moved = rename("b.md", "folder/b.md");
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(read_file(vault.at("folder/b.md")), "second");

    auto removed = remove("folder/b.md");
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(fs::exists(vault.at("folder/b.md")));
    const auto trashed = files_below(vault.at(".trash"));
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(trashed[0].filename(), "b.md");

    open(kept());
    EXPECT_EQ(rescanned_at_open, std::nullopt);
    EXPECT_EQ(read_file(vault.at(copy_keeper_file)), std::string(keeper) + "\n");
    ASSERT_TRUE(registry.close(vault_id));
  }
}

// A record that names no data folder (empty, cut short by a crash, edited, or too long to be
// ours) is no keeper: the first open takes the copy over it, on any file system.
TEST_F(WithoutLinks, ARecordThatHoldsNoIdIsTakenAsNone) {
  testing::SystemCallFaults faults;
  faults.refuse_exclusive_renames(EINVAL);
  faults.refuse_links(EPERM);
  for (const std::string& record :
       {std::string(), std::string("\n"), std::string("01HZX3Q7N7B0"), std::string("not a data folder\n"),
        std::string(300, 'A')}) {
    SCOPED_TRACE(record);
    write_file(vault.at(copy_keeper_file), record);
    EXPECT_EQ(*read_copy_keeper(vault.root), std::nullopt);
    open(kept());
    EXPECT_EQ(read_file(vault.at(copy_keeper_file)), std::string(keeper) + "\n");
    ASSERT_TRUE(registry.close(vault_id));
  }
  // One that holds another data folder's id still refuses this one.
  write_file(vault.at(copy_keeper_file), "01HZX3Q7N7B0V5Y8K4W2C6M9ZZ\n");
  auto refused = open_store(vault.root, vault_id, kept());
  ASSERT_FALSE(refused);
  EXPECT_EQ(io_code_of(refused.error()), std::errc::operation_not_permitted);
  EXPECT_EQ(read_file(vault.at(copy_keeper_file)), "01HZX3Q7N7B0V5Y8K4W2C6M9ZZ\n");
}

}  // namespace
}  // namespace nimbrel::vaultstore
