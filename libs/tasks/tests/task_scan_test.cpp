// The batched scan over a real store: every page's tasks in the listing's order across more
// files than one batch holds, the cache answering for unchanged files, and what a file gone or
// too large since the listing does.
#include "libs/tasks/task_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "libs/vaultstore/tests/store_fixture.h"

namespace nimbrel::tasks {
namespace {

// Runs the scan on the fixture's opened vault. Tests write files, list them with pages_in and pass
// that listing to scan, so a file can be changed between the two.
class TaskScan : public vaultstore::testing::StoreFixture {
 protected:
  void SetUp() override { open(); }

  std::vector<contracts::Entry> pages_in(const std::string& folder) {
    auto listed = run(registry.list(vault_id, folder, true));
    EXPECT_TRUE(listed) << listed.error().message();
    std::vector<contracts::Entry> pages;
    // Folders in the listing hold no text to scan, so only files are passed on.
    for (auto& entry : *listed)
      if (!entry.is_dir) pages.push_back(std::move(entry));
    return pages;
  }

  // The default limit of 1 MiB is far above the files written here, so only a test that passes its
  // own limit meets the size failure.
  Result<std::vector<SharedPageTasks>, TaskScanError> scan(const std::vector<contracts::Entry>& pages,
                                                           std::uint64_t max_size = 1 << 20) {
    return run(scan_task_files(registry, vault_id, pages, max_size));
  }
};

TEST_F(TaskScan, EveryPageInOrderAcrossBatchesThenFromTheCache) {
  // 300 files make a batch of 256 and one of 44, so a wrong offset into the second batch would put
  // tasks in the wrong slots.
  constexpr int count = 300;  // more than one batch of files
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(write("batch/p" + std::to_string(i) + ".md", "# P\n- [ ] task " + std::to_string(i) + "\n"));
  }
  const auto pages = pages_in("batch");
  ASSERT_EQ(pages.size(), std::size_t{count});
  const auto first = scan(pages);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Drops the 7 characters of "batch/p" and the 3 of ".md": "batch/p42.md" has 12 characters,
    // which leaves "42". Taking the number from the path makes the check independent of the order
    // in which the files are listed.
    const std::string number = pages[i].path.substr(7, pages[i].path.size() - 10);  // "batch/p{n}.md"
    ASSERT_EQ((*first)[i]->tasks.size(), 1u) << pages[i].path;
    EXPECT_EQ((*first)[i]->tasks[0].raw, "- [ ] task " + number) << pages[i].path;
  }
  // Nothing changed: the same scanned records, not a second reading.
  const auto again = scan(pages);
  ASSERT_TRUE(again);
  // Compares the returned handles and not the tasks behind them.
  EXPECT_TRUE(std::equal(first->begin(), first->end(), again->begin()));
}

TEST_F(TaskScan, AFileGoneHoldsNoTasksAndOneTooLargeEndsTheScan) {
  ASSERT_TRUE(write("edge/a.md", "- [ ] stays\n"));
  ASSERT_TRUE(write("edge/b.md", "- [ ] goes\n"));
  // 213 bytes with its line ending: above the limit of 100 used first, below the default used
  // afterwards.
  ASSERT_TRUE(write("edge/c.md", "- [ ] large " + std::string(200, 'x') + "\n"));
  const auto pages = pages_in("edge");
  ASSERT_EQ(pages.size(), 3u);
  // Removed after the listing, so `pages` still names it and the scan meets a file that is gone.
  std::filesystem::remove(vault.root / "edge" / "b.md");

  const auto refused = scan(pages, 100);
  ASSERT_FALSE(refused);
  // The missing b.md does not stop the scan; the failure is that of c.md alone, hence `one_file`.
  EXPECT_TRUE(refused.error().one_file);
  const auto* io = std::get_if<contracts::StoreError::Io>(&refused.error().error.value);
  ASSERT_NE(io, nullptr) << refused.error().error.message();
  EXPECT_EQ(io->code, std::errc::file_too_large);

  const auto scanned = scan(pages);
  ASSERT_TRUE(scanned);
  // The slots follow the listing: a.md, the vanished b.md with an empty record, then c.md, which
  // fits the default limit.
  EXPECT_EQ((*scanned)[0]->tasks.size(), 1u);
  EXPECT_TRUE((*scanned)[1]->tasks.empty());
  EXPECT_EQ((*scanned)[2]->tasks.size(), 1u);
}

TEST_F(TaskScan, AVaultNotOpenIsTheBatchsFailure) {
  // The page need not exist: the store refuses the vault before any single file matters, so the
  // error is not marked as one file's.
  const std::vector<contracts::Entry> pages = {contracts::Entry{.path = "x.md"}};
  const auto failed = run(scan_task_files(registry, *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ"), pages, 100));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().one_file);
}

}  // namespace
}  // namespace nimbrel::tasks
