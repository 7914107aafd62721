// The rescan's walk over a tree of many folders (listed by several threads):
// what it indexes and what it leaves out, checked against the tree as built.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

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
  EXPECT_EQ((*changes)[0].op, ChangeOp::put);
  EXPECT_EQ((*changes)[1].path, "n1/d0/p21.md");
  EXPECT_EQ((*changes)[1].op, ChangeOp::remove);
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

// Named pipes and sockets hold no page: a blocking open of a pipe would hang the rescan
// under the store's lock, and a socket cannot be opened at all.
TEST_F(RescanWalk, PipesAndSocketsAreLeftOutAndNeverHoldTheStore) {
  indexed("a.md");
  indexed("gone.md");
  ASSERT_EQ(::mkfifo(vault.at("pipe.md").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(vault.at(".nimbrelignore").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = vault.at("sock.md").string();
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  sock_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  open();
  EXPECT_EQ(held(), expected);
  fs::remove(vault.at("gone.md"));
  ASSERT_EQ(::mkfifo(vault.at("gone.md").c_str(), 0600), 0);
  // Before the rescan the index still names it: a read must not wait on the pipe.
  auto read_pipe = read("gone.md");
  ASSERT_FALSE(read_pipe);
  EXPECT_TRUE(read_pipe.error().is<StoreError::NotFound>()) << read_pipe.error().message();

  auto changes = run(registry.rescan(vault_id));
  ASSERT_TRUE(changes) << changes.error().message();
  ASSERT_EQ(changes->size(), 1u);
  EXPECT_EQ((*changes)[0].path, "gone.md");
  EXPECT_EQ((*changes)[0].op, ChangeOp::remove);
  ::close(sock);
}

// Beside a program that makes, deletes and appends to files all the time: every
// rescan succeeds, and each row's size is that of the content its hash names.
TEST_F(RescanWalk, FilesComingGoingAndGrowingMeanwhileNeverFailARescan) {
  indexed("steady.md");
  write_file(vault.at("log.md"), "");
  open();
  auto store = registry.get(vault_id);
  ASSERT_TRUE(store);

  std::atomic<bool> stop{false};
  std::thread churn([&] {
    const int log = ::open(vault.at("log.md").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string line(100, 'x');
    for (std::size_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      const fs::path scratch = vault.at("scratch/s" + std::to_string(i % 8) + ".md");
      write_file(scratch, "scratch");
      if (::write(log, line.data(), line.size()) < 0 || ::lseek(log, 0, SEEK_END) > (1 << 20)) {
        (void)::ftruncate(log, 0);
      }
      fs::remove(scratch);
    }
    ::close(log);
  });
  auto sizes_match_their_chunks = [&] {
    auto mismatched = (*store)->index->with_connection([](sqlite::Connection& db) -> std::int64_t {
      auto query = db.prepare(
          "SELECT COUNT(*) FROM files f WHERE f.size > 0 AND f.size <>"
          " (SELECT COALESCE(SUM(c.size), -1) FROM chunks c WHERE c.file_hash = f.hash)");
      if (!query) return -1;
      if (auto row = query->step(); !row || !*row) return -1;
      auto count = query->column_int64(0);
      return count ? *count : -1;
    });
    return mismatched && *mismatched == 0;
  };
  for (int i = 0; i < 40; ++i) {
    auto changes = run(registry.rescan(vault_id));
    ASSERT_TRUE(changes) << "rescan " << i << ": " << changes.error().message();
    ASSERT_TRUE(sizes_match_their_chunks()) << "rescan " << i;
  }
  stop = true;
  churn.join();

  ASSERT_TRUE(run(registry.rescan(vault_id)));
  const std::string log = testing::read_file(vault.at("log.md"));
  auto entry = run(registry.entry(vault_id, "log.md"));
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(entry->size, log.size());
  EXPECT_EQ(entry->hash, contracts::hash_bytes(std::string_view(log)));
  expected["log.md"] = entry->hash;
  EXPECT_EQ(held(), expected);  // no scratch file left behind
}

// Nanoseconds since 1970 end in 2262; a file time beyond must not wrap to 1715.
TEST_F(RescanWalk, AModificationTimeBeyondTheRangeIsClampedNotWrapped) {
  indexed("future.md");
  struct timespec times[2] = {{10'413'792'000, 0}, {10'413'792'000, 0}};  // 2300-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, vault.at("future.md").c_str(), times, 0), 0);
  open();
  auto entry = run(registry.entry(vault_id, "future.md"));
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(codec::format_rfc3339(entry->mod_time), "2262-04-11T23:47:16.854Z");
  EXPECT_TRUE(run(registry.rescan(vault_id))->empty());
}

}  // namespace
}  // namespace nimbrel::vaultstore
