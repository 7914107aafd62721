// A write killed at any moment leaves the page whole and the index able to
// agree with the disk. A child (this program again, started with a variable
// naming the vault) writes one page over and over; the parent kills it with
// SIGKILL after varied delays, reopens the store and checks what is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "libs/vaultstore/tests/store_fixture.h"

extern char** environ;

namespace nimbrel::vaultstore {
namespace {

using testing::read_file;

constexpr const char* child_vault_var = "NIMBREL_CRASH_CHILD_VAULT";
constexpr const char* child_first_var = "NIMBREL_CRASH_CHILD_FIRST";
constexpr const char* child_ready_var = "NIMBREL_CRASH_CHILD_READY_FD";
constexpr std::string_view page = "Notes/page.md";
constexpr int rounds = 100;
constexpr std::uint64_t per_round = 1'000'000;

// Content number n: its ten-digit counter on every line, some 44 KiB, so a
// torn file shows as a short file or a line of another number. The length
// changes from one number to the next; contents of one length are the test below.
std::string content(std::uint64_t n) {
  char line[12];
  std::snprintf(line, sizeof line, "%010llu\n", static_cast<unsigned long long>(n));
  const std::size_t lines = 4000 + n % 89;
  std::string out;
  out.reserve(11 * lines);
  for (std::size_t i = 0; i < lines; ++i) out += line;
  return out;
}

// The number whose content this is exactly, or none.
std::optional<std::uint64_t> number_of(const std::string& bytes) {
  if (bytes.size() < 11) return std::nullopt;
  const std::uint64_t n = std::strtoull(bytes.substr(0, 10).c_str(), nullptr, 10);
  if (bytes != content(n)) return std::nullopt;
  return n;
}

// What a child runs on: the store opened on the vault it was given, said on the ready pipe.
struct ChildStore {
  const char* root = std::getenv(child_vault_var);
  std::uint64_t first = 0;
  codec::Ulid vault_id = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  runtime::IoRunner runner{1};
  runtime::BlockingPool pool{2};
  StoreRegistry registry{pool};

  // False (with a failure recorded) when the store would not open.
  bool open() {
    first = std::strtoull(std::getenv(child_first_var), nullptr, 10);
    const int ready = std::atoi(std::getenv(child_ready_var));
    auto opened = open_store(root, vault_id);
    if (!opened) {
      ADD_FAILURE() << opened.error().message();
      return false;
    }
    if (!registry.insert(vault_id, opened->store) || ::write(ready, "r", 1) != 1) {
      ADD_FAILURE() << "the child's store is not ready";
      return false;
    }
    ::close(ready);
    return true;
  }
};

// The child: opens the store, says so on the ready pipe, and writes until killed.
TEST(CrashChild, WritesUntilKilled) {
  if (std::getenv(child_vault_var) == nullptr) GTEST_SKIP() << "only run as the crash test's child";
  ChildStore child;
  ASSERT_TRUE(child.open());
  const std::uint64_t first = child.first;
  const auto vault_id = child.vault_id;
  auto& runner = child.runner;
  auto& registry = child.registry;
  for (std::uint64_t n = first;; ++n) {
    auto written = runner.block_on(registry.write(vault_id, std::string(page), bytes_stream(content(n)), {}));
    ASSERT_TRUE(written && *written) << (written ? written->error().message() : "task failed");
  }
}

// The pages of the batched commit, in their order: some at the top, some in two folders.
constexpr int batch_pages = 20;
std::string batch_page(int i) {
  const std::string name = "p" + std::to_string(i) + ".md";
  return i % 3 == 0 ? name : i % 3 == 1 ? "A/" + name : "B/C/" + name;
}
// Content of round n for page i; number_of gives n * 64 + i back.
std::string batch_content(std::uint64_t n, int i) { return content(n * 64 + static_cast<std::uint64_t>(i)); }

// Stages `bytes` as an import does a file from outside: read from an open file.
Result<StagedContent, StoreError> stage_from_file(const std::filesystem::path& root, const std::string& bytes) {
  const int fd = ::memfd_create("crash-page", MFD_CLOEXEC);
  if (fd < 0) return fail(io_errno(errno));
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                       ::lseek(fd, 0, SEEK_SET) == 0;
  if (!written) {
    const int error = errno;
    ::close(fd);
    return fail(io_errno(error));
  }
  auto staged = stage_file(root, fd);
  ::close(fd);
  return staged;
}

// The child of the batched case: stages every page's next content (half of them from an
// open file) and commits them in one, round after round, until killed.
TEST(CrashChild, CommitsBatchesUntilKilled) {
  if (std::getenv(child_vault_var) == nullptr) GTEST_SKIP() << "only run as the crash test's child";
  ChildStore child;
  ASSERT_TRUE(child.open());
  const char* root = child.root;
  const std::uint64_t first = child.first;
  const auto vault_id = child.vault_id;
  auto& runner = child.runner;
  auto& registry = child.registry;
  for (std::uint64_t n = first;; ++n) {
    std::vector<StagedPut> puts;
    for (int i = 0; i < batch_pages; ++i) {
      auto staged = i % 2 ? stage_from_file(root, batch_content(n, i)) : stage_bytes(root, batch_content(n, i));
      ASSERT_TRUE(staged) << staged.error().message();
      puts.push_back(StagedPut{batch_page(i), std::move(*staged), {}});
    }
    auto committed = runner.block_on(registry.commit_staged(vault_id, std::move(puts)));
    ASSERT_TRUE(committed && *committed) << (committed ? committed->error().message() : "task failed");
    ASSERT_FALSE((*committed)->failed) << (*committed)->failed->message();
    ASSERT_EQ((*committed)->written.size(), std::size_t{batch_pages});
  }
}

class Crash : public testing::StoreFixture {};

// Starts the child on the vault with contents from `first`; its pid once it
// has opened the store.
pid_t start_child(const std::filesystem::path& root, std::uint64_t first,
                  std::string filter = "--gtest_filter=CrashChild.WritesUntilKilled") {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(child_vault_var) + "=" + root.string());
  env.push_back(std::string(child_first_var) + "=" + std::to_string(first));
  env.push_back(std::string(child_ready_var) + "=" + std::to_string(fds[1]));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char byte = 0;
  const bool ready = spawned == 0 && ::read(fds[0], &byte, 1) == 1;
  ::close(fds[0]);
  if (spawned != 0) return -1;
  if (!ready) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST_F(Crash, KilledWriteLeavesOneWholeContentAndAnIndexThatAgrees) {
  std::optional<std::uint64_t> last;  // the content found after the previous round
  int caught_between = 0, fresh_rounds = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The child must find the copy free: a store held here would refuse it.
    (void)registry.close(vault_id);
    const std::uint64_t first = (round + 1) * per_round;
    const pid_t pid = start_child(vault.root, first);
    ASSERT_GT(pid, 0) << "child did not start";
    // Spread over 0..~24 ms, with odd microseconds so kills fall at varied points.
    std::this_thread::sleep_for(std::chrono::microseconds((round * 6131) % 24'000));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

    const auto on_disk = vault.at(page);
    const bool exists = std::filesystem::exists(on_disk);
    std::optional<std::uint64_t> now;
    if (exists) {
      const std::string bytes = read_file(on_disk);
      now = number_of(bytes);
      ASSERT_TRUE(now) << "torn page of " << bytes.size() << " bytes";
      const bool fresh = *now >= first && *now < first + per_round;
      ASSERT_TRUE(fresh || now == last) << *now;
      fresh_rounds += fresh;
    } else {
      ASSERT_FALSE(last) << "the page vanished";
    }

    (void)registry.close(vault_id);
    open();
    if (HasFatalFailure()) return;
    // The killed child left the store marked open, so the reopen itself rescanned: the
    // index agrees with the disk before anything else runs, and a rescan finds nothing.
    EXPECT_TRUE(rescanned_at_open) << "the kill was not seen as an unclean end";
    auto entry = run(registry.entry(vault_id, std::string(page)));
    auto changes = run(registry.rescan(vault_id));
    ASSERT_TRUE(changes) << changes.error().message();
    EXPECT_TRUE(changes->empty());
    if (!exists) {
      EXPECT_FALSE(entry);
      continue;
    }
    const auto hash = contracts::hash_bytes(std::string_view(content(*now)));
    // The one put when the kill fell between the move into place and the commit.
    if (rescanned_at_open.value_or(0) > 0) ++caught_between;
    ASSERT_TRUE(entry) << entry.error().message();
    EXPECT_EQ(entry->hash.as_str(), hash.as_str()) << "index and disk disagree";
    EXPECT_EQ(entry->size, content(*now).size());
    // The staged file of the killed write is gone after the reopen.
    EXPECT_TRUE(std::filesystem::is_empty(vault.root / ".nimbrel" / "tmp") ||
                !std::filesystem::exists(vault.root / ".nimbrel" / "tmp"));
    last = now;
  }
  RecordProperty("rounds_with_a_new_content", fresh_rounds);
  RecordProperty("kills_between_move_and_commit", caught_between);
}

// What a kill between the move and the commit leaves when the new content has
// the old one's size and the clock did not tick between the two files: the
// index's size and time still match the disk, and only the file's change time
// tells that it is not what the row says.
TEST_F(Crash, RescanAfterAKillSeesSameSizeContentOfTheSameMillisecond) {
  open();
  auto old = write(std::string(page), content(1));
  ASSERT_TRUE(old) << old.error().message();
  const std::string replaced = content(1 + 89);  // same length, other bytes
  ASSERT_EQ(replaced.size(), content(1).size());
  testing::write_file(vault.at(page), replaced);
  testing::set_mtime(vault.at(page), std::chrono::time_point_cast<std::chrono::system_clock::duration>(old->mod_time));

  (void)registry.close(vault_id);
  open();
  auto changes = run(registry.rescan(vault_id));
  ASSERT_TRUE(changes) << changes.error().message();
  ASSERT_EQ(changes->size(), 1u);
  auto entry = run(registry.entry(vault_id, std::string(page)));
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(entry->hash.as_str(), contracts::hash_bytes(std::string_view(replaced)).as_str());
}

// A batched commit killed at any moment: every page is whole, the pages that hold the
// killed round's content are the first ones of the batch (moves go in order), the index
// never names a content the disk does not hold, and a rescan makes it agree.
TEST_F(Crash, KilledBatchedCommitLeavesWholePagesInOrderAndAnIndexThatAgrees) {
  int caught_midway = 0;
  std::vector<std::optional<std::uint64_t>> last_rounds(batch_pages);  // what the previous round left
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    (void)registry.close(vault_id);
    const std::uint64_t first = (round + 1) * 1000;
    const pid_t pid = start_child(vault.root, first, "--gtest_filter=CrashChild.CommitsBatchesUntilKilled");
    ASSERT_GT(pid, 0) << "child did not start";
    std::this_thread::sleep_for(std::chrono::microseconds((round * 7919) % 60'000));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

    std::vector<std::optional<std::uint64_t>> rounds_on_disk;
    for (int i = 0; i < batch_pages; ++i) {
      const auto on_disk = vault.at(batch_page(i));
      if (!std::filesystem::exists(on_disk)) {
        rounds_on_disk.push_back(std::nullopt);
        continue;
      }
      const std::string bytes = read_file(on_disk);
      const auto number = number_of(bytes);
      ASSERT_TRUE(number) << batch_page(i) << ": torn page of " << bytes.size() << " bytes";
      ASSERT_EQ(*number % 64, static_cast<std::uint64_t>(i)) << batch_page(i);
      rounds_on_disk.push_back(*number / 64);
    }
    // Every round moves the pages from the first on, so along the batch the rounds on disk
    // never grow: a later page never holds a newer round than an earlier one.
    std::string seen;
    for (const auto& n : rounds_on_disk) seen += (n ? std::to_string(*n) : std::string("-")) + " ";
    for (std::size_t i = 1; i < rounds_on_disk.size(); ++i)
      EXPECT_LE(rounds_on_disk[i], rounds_on_disk[i - 1]) << "out of order: " << seen;
    std::size_t prefix = 1;
    while (prefix < rounds_on_disk.size() && rounds_on_disk[prefix] == rounds_on_disk[0]) ++prefix;
    caught_midway += prefix > 0 && prefix < rounds_on_disk.size();

    (void)registry.close(vault_id);
    open();
    if (HasFatalFailure()) return;
    std::vector<std::optional<Entry>> indexed;
    for (int i = 0; i < batch_pages; ++i) {
      auto entry = run(registry.entry(vault_id, batch_page(i)));
      indexed.push_back(entry ? std::optional<Entry>(*entry) : std::nullopt);
    }
    auto changes = run(registry.rescan(vault_id));
    ASSERT_TRUE(changes) << changes.error().message();
    for (int i = 0; i < batch_pages; ++i) {
      const auto& n = rounds_on_disk[static_cast<std::size_t>(i)];
      auto entry = run(registry.entry(vault_id, batch_page(i)));
      if (!n) {
        EXPECT_FALSE(indexed[static_cast<std::size_t>(i)]) << batch_page(i) << " is indexed but not on disk";
        continue;
      }
      const auto hash = contracts::hash_bytes(std::string_view(batch_content(*n, i))).as_str();
      const auto& before = indexed[static_cast<std::size_t>(i)];
      // An index ahead of the disk would name bytes that are not there: it holds what is on
      // disk, a round the child wrote before it, or what the previous child left.
      if (before && before->hash.as_str() != hash) {
        bool known = false;
        const auto& earlier = last_rounds[static_cast<std::size_t>(i)];
        if (earlier) known = before->hash.as_str() == contracts::hash_bytes(std::string_view(batch_content(*earlier, i))).as_str();
        for (std::uint64_t m = first; m < *n && !known; ++m)
          known = before->hash.as_str() == contracts::hash_bytes(std::string_view(batch_content(m, i))).as_str();
        EXPECT_TRUE(known) << batch_page(i) << ": the index names a content the disk does not hold yet";
      }
      ASSERT_TRUE(entry) << entry.error().message();
      EXPECT_EQ(entry->hash.as_str(), hash) << batch_page(i) << ": index and disk disagree";
    }
    EXPECT_TRUE(!std::filesystem::exists(vault.root / ".nimbrel" / "tmp") ||
                std::filesystem::is_empty(vault.root / ".nimbrel" / "tmp"));
    last_rounds = rounds_on_disk;
  }
  RecordProperty("kills_within_the_moves", caught_midway);
}

}  // namespace
}  // namespace nimbrel::vaultstore
