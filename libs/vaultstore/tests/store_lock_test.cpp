// A copy is one open store's alone, and only an unclean end (a run killed, a write placed but
// never recorded) costs a rescan at the next open.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "libs/vaultstore/copy_keeper.h"
#include "libs/vaultstore/store_cleanup.h"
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
  StoreSettings kept_by(std::string keeper) {
    StoreSettings settings = quick();
    settings.keeper = std::move(keeper);
    return settings;
  }
  std::string mark() { return read_file(vault.at(store_lock_file)); }
  std::vector<std::string> holders() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(vault.at(".nimbrel"))) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(store_holder_prefix)) names.push_back(name);
    }
    return names;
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

// The first data folder that opens a copy keeps it, a copy made before any kept one included;
// another is refused before anything in the copy changes: no staged write cleared, no mark
// written, no record replaced. Once the keeper lets go, another may take it.
TEST_F(StoreLockTest, ACopyIsKeptByTheFirstDataFolderThatOpensIt) {
  open();  // a copy of before: no keeper recorded
  ASSERT_TRUE(write("a.md", "mine"));
  // An open refused while another store holds the copy claims nothing.
  EXPECT_FALSE(open_store(vault.root, vault_id, kept_by("01HZX3Q7N7B0V5Y8K4W2C6M9ZZ")));
  EXPECT_EQ(*read_copy_keeper(vault.root), std::nullopt);
  ASSERT_TRUE(registry.close(vault_id));

  auto first = open_store(vault.root, vault_id, kept_by("01HZX3Q7N7B0V5Y8K4W2C6M9AA"));
  ASSERT_TRUE(first) << first.error().message();
  first->store.reset();
  EXPECT_EQ(read_file(vault.at(copy_keeper_file)), "01HZX3Q7N7B0V5Y8K4W2C6M9AA\n");
  ASSERT_TRUE(open_store(vault.root, vault_id, kept_by("01HZX3Q7N7B0V5Y8K4W2C6M9AA")));
  EXPECT_EQ(mark(), "");

  write_file(vault.at(".nimbrel/tmp/live.part"), "half a write");
  auto other = open_store(vault.root, vault_id, kept_by("01HZX3Q7N7B0V5Y8K4W2C6M9ZZ"));
  ASSERT_FALSE(other);
  EXPECT_EQ(io_code_of(other.error()), std::errc::operation_not_permitted);
  EXPECT_EQ(other.error().message(), "io: " + io_text(kept_elsewhere(vault.root)));
  EXPECT_NE(io_text(other.error()).find("make a copy of the same vault in another folder"), std::string::npos);
  EXPECT_EQ(read_file(vault.at(".nimbrel/tmp/live.part")), "half a write");
  EXPECT_EQ(mark(), "");
  EXPECT_EQ(read_file(vault.at(copy_keeper_file)), "01HZX3Q7N7B0V5Y8K4W2C6M9AA\n");

  // Only the keeper's release lets the copy go; an empty record is no keeper.
  ASSERT_TRUE(release_copy(vault.root, "01HZX3Q7N7B0V5Y8K4W2C6M9ZZ"));
  EXPECT_FALSE(open_store(vault.root, vault_id, kept_by("01HZX3Q7N7B0V5Y8K4W2C6M9ZZ")));
  ASSERT_TRUE(release_copy(vault.root, "01HZX3Q7N7B0V5Y8K4W2C6M9AA"));
  EXPECT_FALSE(fs::exists(vault.at(copy_keeper_file)));
  write_file(vault.at(copy_keeper_file), "\n");
  auto taken = open_store(vault.root, vault_id, kept_by("01HZX3Q7N7B0V5Y8K4W2C6M9ZZ"));
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_TRUE(taken->store->index->file_entry("a.md").value());
  EXPECT_EQ(read_file(vault.at(copy_keeper_file)), "01HZX3Q7N7B0V5Y8K4W2C6M9ZZ\n");
}

// Where the file system refuses locks, two programs may have the copy open at once: an open
// leaves the other's fresh staged files (by their name's time or their last write) and takes
// only those a day old, and a clean close leaves the mark saying "open" while the other still
// has the copy, so that the other's unclean end is still seen.
TEST_F(StoreLockTest, UnlockedHoldersKeepEachOthersStagedWritesAndMark) {
  testing::SystemCallFaults faults;
  faults.refuse_locks(ENOLCK);
  const auto now = std::chrono::system_clock::now();
  const auto old = now - staged_live_limit - std::chrono::hours(1);
  const std::string fresh_name = codec::Ulid::generate().to_string() + ".part";
  const std::string old_name = "01ARZ3NDEKTSV4RRFFQ69G5FAV.part";  // made in 2016
  open();
  write_file(vault.at(".nimbrel/tmp/" + fresh_name), "live");
  write_file(vault.at(".nimbrel/tmp/" + old_name), "written to just now");
  write_file(vault.at(".nimbrel/tmp/left.old"), "left by a crash");
  testing::set_mtime(vault.at(".nimbrel/tmp/left.old"), old);
  write_file(vault.at(".nimbrel/tmp/chunks/fresh.part"), "live chunk");
  write_file(vault.at(".nimbrel/tmp/chunks/stale.part"), "old chunk");
  testing::set_mtime(vault.at(".nimbrel/tmp/chunks/stale.part"), old);

  auto second = open_store(vault.root, vault_id, quick());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->staged_removed, 1u);
  for (const std::string& kept : {fresh_name, old_name, std::string("chunks/fresh.part")}) {
    EXPECT_TRUE(fs::exists(vault.at(".nimbrel/tmp/" + kept))) << kept;
  }
  EXPECT_FALSE(fs::exists(vault.at(".nimbrel/tmp/left.old")));
  EXPECT_FALSE(fs::exists(vault.at(".nimbrel/tmp/chunks/stale.part")));
  EXPECT_EQ(holders().size(), 2u);

  second->store.reset();
  EXPECT_EQ(mark(), "open\n") << "the first holder's end must still be seen";
  ASSERT_TRUE(registry.close(vault_id));
  EXPECT_EQ(mark(), "");
  EXPECT_TRUE(holders().empty());
}

// An unlocked holder's file that names a program of this host that has ended is no holder;
// one of another host, which cannot be asked, still is.
TEST_F(StoreLockTest, AnEndedUnlockedHolderDoesNotKeepTheMark) {
  testing::SystemCallFaults faults;
  faults.refuse_locks(EOPNOTSUPP);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string ended = std::string(store_holder_prefix) + "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  const std::string elsewhere = std::string(store_holder_prefix) + "01ARZ3NDEKTSV4RRFFQ69G5FAW";

  open();
  write_file(vault.at(".nimbrel/" + ended), std::string(host) + "\n" + std::to_string(child) + "\n");
  ASSERT_TRUE(registry.close(vault_id));
  EXPECT_EQ(mark(), "");
  EXPECT_TRUE(holders().empty());

  open();
  write_file(vault.at(".nimbrel/" + elsewhere), std::string("not-") + host + "\n" + std::to_string(child) + "\n");
  ASSERT_TRUE(registry.close(vault_id));
  EXPECT_EQ(mark(), "open\n");
  EXPECT_EQ(holders(), std::vector<std::string>{elsewhere});
}

}  // namespace
}  // namespace nimbrel::vaultstore
