// A copy is one open store's alone, and only an unclean end (a run killed, a write placed but
// never recorded) costs a rescan at the next open.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "libs/vaultstore/tests/log_capture.h"
#include "libs/vaultstore/tests/store_fixture.h"
#include "libs/vaultstore/tests/system_call_faults.h"

namespace nimbrel::vaultstore {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class StoreLockTest : public testing::StoreFixture {
 protected:
  StoreSettings quick() {
    StoreSettings settings;
    settings.lock_wait = std::chrono::milliseconds(50);
    return settings;
  }
};

// A second data folder opening the same copy is refused with a text naming it, and neither
// clears the holder's staged write nor touches its index; once the holder closes, it opens.
TEST_F(StoreLockTest, ASecondOpenOfAnOpenCopyIsRefusedAndClearsNothing) {
  open();
  write_file(vault.root / ".nimbrel" / "tmp" / "live.part", "half a write");
  auto second = open_store(vault.root, vault_id, quick());
  ASSERT_FALSE(second);
  EXPECT_EQ(io_code_of(second.error()), std::errc::device_or_resource_busy);
  EXPECT_EQ(second.error().message(),
            "io: the copy in " + vault.root.string() + " is open in another data folder or program");
  EXPECT_EQ(read_file(vault.root / ".nimbrel" / "tmp" / "live.part"), "half a write");
  ASSERT_TRUE(write("a.md", "still mine"));

  ASSERT_TRUE(registry.close(vault_id));
  auto after = open_store(vault.root, vault_id, quick());
  ASSERT_TRUE(after) << after.error().message();
  auto row = after->store->index->file_entry("a.md");
  EXPECT_TRUE(row && *row);
  EXPECT_FALSE(fs::exists(vault.root / ".nimbrel" / "tmp" / "live.part"));
}

// Only an end that was not clean costs a rescan at the next open: a change made on disk
// while the copy was closed waits for a rescan after a clean close, and is found at the
// open after a store that kept itself unclean.
TEST_F(StoreLockTest, OnlyAnUncleanEndIsRescannedAtTheNextOpen) {
  for (const bool unclean : {false, true}) {
    SCOPED_TRACE(unclean ? "unclean" : "clean");
    open();
    ASSERT_TRUE(write("page.md", "before"));
    if (unclean) (*registry.get(vault_id))->keep_unclean();
    ASSERT_TRUE(registry.close(vault_id));
    write_file(vault.at("page.md"), "changed while closed");

    open();
    auto entry = run(registry.entry(vault_id, "page.md"));
    ASSERT_TRUE(entry) << entry.error().message();
    const bool found = entry->hash == contracts::hash_bytes(std::string_view("changed while closed"));
    EXPECT_EQ(found, unclean);
    EXPECT_EQ(rescanned_at_open, unclean ? std::optional<std::size_t>(1) : std::nullopt);
    ASSERT_TRUE(registry.close(vault_id));
    fs::remove_all(vault.root);
    fs::create_directories(vault.root);
  }
}

// An open that fails after taking the lock leaves the copy marked, whatever the last end was:
// a page placed by a run that never recorded it, or an index only partly built, is found by
// the next open that succeeds.
TEST_F(StoreLockTest, AFailedOpenLeavesTheNextToRescan) {
  const auto index = vault.at(".nimbrel/index.db"), aside = vault.outside / "index.db";
  for (const bool unclean : {true, false}) {
    SCOPED_TRACE(unclean ? "after an unclean end" : "after a clean close");
    open();
    ASSERT_TRUE(write("page.md", "indexed"));
    if (unclean) (*registry.get(vault_id))->keep_unclean();
    ASSERT_TRUE(registry.close(vault_id));
    write_file(vault.at("page.md"), "placed, never recorded");

    // The open gets past the lock and fails at the index.
    fs::rename(index, aside);
    fs::create_symlink(aside, index);
    ASSERT_FALSE(open_store(vault.root, vault_id, quick()));
    fs::remove(index);
    fs::rename(aside, index);

    open();
    EXPECT_EQ(rescanned_at_open, std::optional<std::size_t>(1));
    auto entry = run(registry.entry(vault_id, "page.md"));
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(entry->hash, contracts::hash_bytes(std::string_view("placed, never recorded")));
    ASSERT_TRUE(registry.close(vault_id));
    fs::remove_all(vault.root);
    fs::create_directories(vault.root);
  }
}

// A file system without locks (some network shares) leaves the copy usable, unlocked, with a
// warning in the log; the mark of an unclean end still works there. Another failure of the
// lock still refuses the open with it.
TEST_F(StoreLockTest, ACopyWhoseFileSystemRefusesLocksOpensAndSaysSo) {
  testing::SystemCallFaults faults;
  for (const int error : {ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(error));
    testing::LogCapture logs;
    faults.refuse_locks(error);
    open();
    if (logs.ok()) {
      EXPECT_TRUE(logs.holds("two programs opening it are not kept apart")) << logs.text();
      EXPECT_TRUE(logs.holds(std::strerror(error))) << logs.text();
    }
    ASSERT_TRUE(write("page.md", std::strerror(error)));
    (*registry.get(vault_id))->keep_unclean();
    ASSERT_TRUE(registry.close(vault_id));
    write_file(vault.at("page.md"), "changed while closed");
    open();
    EXPECT_EQ(rescanned_at_open, std::optional<std::size_t>(1));
    ASSERT_TRUE(registry.close(vault_id));
  }
  faults.refuse_locks(EIO);
  auto refused = open_store(vault.root, vault_id, quick());
  ASSERT_FALSE(refused);
  EXPECT_EQ(io_code_of(refused.error()), std::errc::io_error);
}

}  // namespace
}  // namespace nimbrel::vaultstore
