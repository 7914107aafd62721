/*
 * Drives LogWriter and LogFileSlot against real files: names, rotation at the size limit, failures
 * and concurrent writers. The fixture installs a LogFile record in the slot, and the writer, which
 * refers to that slot, sends each line to standard error and to the installed file. Tests then
 * look at the numbered files and at the captured standard error. Several of them damage the folder
 * or the slot between writes, to show that a write still returns the full length of its line and
 * that standard error still gets it. The slot must be filled before a line can reach a file.
 */
#include "platform/log/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/tests/support.h"
#include "testing/temp_dir.h"

namespace nimbrel::log {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using nimbrel::testing::TempDir;

// Number 0 is the current file and has no suffix; higher numbers are appended as they are, also
// with two digits.
TEST(LogFilePath, NamesTheCurrentAndNumberedFiles) {
  EXPECT_EQ(log_file_path("/d/logs", 0), fs::path("/d/logs/nimbrel.log"));
  EXPECT_EQ(log_file_path("/d/logs", 1), fs::path("/d/logs/nimbrel.log.1"));
  EXPECT_EQ(log_file_path("/d/logs", 4), fs::path("/d/logs/nimbrel.log.4"));
  EXPECT_EQ(log_file_path("/d/logs", 12), fs::path("/d/logs/nimbrel.log.12"));
}

// A log folder whose nimbrel.log holds `size` bytes (sparse, so 5 MiB costs nothing),
// installed the way the desktop set-up does it.
class Rotation : public ::testing::Test {
 protected:
  void SetUp() override { stderr_ = std::make_unique<StderrRedirect>(temp_.path() / "stderr"); }
  void TearDown() override { stderr_.reset(); }

  fs::path path(unsigned n) const { return log_file_path(folder_, n); }

  void install(std::uint64_t size) {
    fs::create_directories(folder_);
    auto file = open_for_append(path(0));
    ASSERT_TRUE(file.has_value());
    // Growing the file this way leaves a hole instead of data. Since the file is opened for
    // appending, the next line lands after the hole.
    ASSERT_EQ(::ftruncate(file->get(), static_cast<off_t>(size)), 0);
    // The record carries its own length, so it is taken from the open file and starts out equal to
    // the real size.
    const auto length = file_size(*file);
    ASSERT_TRUE(length.has_value());
    slot_.install(LogFile{folder_, log_file_limit, log_files_kept, std::move(*file), *length});
  }

  std::string stderr_text() const { return read_file(temp_.path() / "stderr"); }

  // Members are built in the order declared: folder_ needs temp_, and writer_ needs slot_. They
  // are destroyed in reverse, so the record goes before the folder that holds its file.
  TempDir temp_;
  fs::path folder_ = temp_.path() / "data" / "logs";
  LogFileSlot slot_;
  LogWriter writer_{slot_};
  std::unique_ptr<StderrRedirect> stderr_;
};

TEST_F(Rotation, ReachingTheLimitExactlyDoesNotRotateButTheNextLineDoes) {
  install(5'242'800);
  // 79 letters and a newline make 80 bytes, and 5,242,800 + 80 is exactly the limit of 5,242,880.
  // A file may be full, but not over.
  const std::string line(79, 'a');
  EXPECT_EQ(writer_.write(line + "\n"), 80u);
  EXPECT_EQ(fs::file_size(path(0)), 5'242'880u);
  EXPECT_FALSE(fs::exists(path(1)));

  // The file is now full, so any further byte would pass the limit: the full file moves to number
  // 1 and the line opens a new one.
  writer_.write("next\n");
  EXPECT_EQ(fs::file_size(path(1)), 5'242'880u);
  EXPECT_EQ(read_file(path(0)), "next\n");
  EXPECT_EQ(stderr_text(), line + "\nnext\n");
  // Log lines may name paths and servers: the files are the owner's alone, the rotated one too.
  for (unsigned n : {0u, 1u}) EXPECT_EQ(fs::status(path(n)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << n;
}

// Numbers 0 to 4 all exist at the start. Each moves up by one, the content "file 4" is dropped,
// and no number 5 appears.
TEST_F(Rotation, ShiftsEveryFileUpAndDropsTheOldest) {
  install(log_file_limit);
  for (unsigned n = 1; n <= 4; ++n) write_file(path(n), "file " + std::to_string(n) + "\n");
  writer_.write("new\n");
  EXPECT_EQ(read_file(path(0)), "new\n");
  EXPECT_EQ(fs::file_size(path(1)), log_file_limit);
  EXPECT_EQ(read_file(path(2)), "file 1\n");
  EXPECT_EQ(read_file(path(3)), "file 2\n");
  EXPECT_EQ(read_file(path(4)), "file 3\n");
  EXPECT_FALSE(fs::exists(path(5)));
}

// Number 1 is missing, so 2 moves to 3, the current file moves to 1, and 2 stays empty. Files are
// renamed by number and not packed together.
TEST_F(Rotation, GapsStayGaps) {
  install(log_file_limit);
  write_file(path(2), "two\n");
  writer_.write("new\n");
  EXPECT_EQ(read_file(path(0)), "new\n");
  EXPECT_EQ(fs::file_size(path(1)), log_file_limit);
  EXPECT_FALSE(fs::exists(path(2)));
  EXPECT_EQ(read_file(path(3)), "two\n");
  EXPECT_FALSE(fs::exists(path(4)));
}

TEST_F(Rotation, LineLongerThanTheLimitGoesWholeIntoAnEmptyFile) {
  install(0);
  // With its newline the line is 6 MiB, above the limit of 5 MiB. An empty file is not rotated,
  // since that would only make an empty number 1 and the line would still not fit. The next line
  // then rotates.
  const std::string big(6 * 1024 * 1024 - 1, 'x');
  writer_.write(big + "\n");
  EXPECT_EQ(read_file(path(0)), big + "\n");
  EXPECT_FALSE(fs::exists(path(1)));

  writer_.write("after\n");
  EXPECT_EQ(fs::file_size(path(1)), big.size() + 1);
  EXPECT_EQ(read_file(path(0)), "after\n");
}

// A file cannot be renamed over a folder that has content, so the step from 3 to 4 fails. The
// files below it must not have moved yet, or one would overwrite another. The line goes to
// standard error only, and the full file does not grow past its limit.
TEST_F(Rotation, FailedRenameLeavesTheSlotAsItWasAndTheNextLineRetries) {
  install(log_file_limit);
  write_file(path(3), "three\n");
  fs::create_directories(path(4) / "in-the-way");  // neither deleted nor replaced by a rename
  EXPECT_EQ(writer_.write("lost\n"), 5u);
  EXPECT_EQ(fs::file_size(path(0)), log_file_limit);
  EXPECT_EQ(read_file(path(3)), "three\n");
  EXPECT_EQ(stderr_text(), "lost\n");

  fs::remove_all(path(4));
  // No new install is needed: the slot kept its record, so this write tries the whole rotation
  // again.
  writer_.write("kept\n");
  EXPECT_EQ(read_file(path(0)), "kept\n");
  EXPECT_EQ(fs::file_size(path(1)), log_file_limit);
  EXPECT_EQ(read_file(path(4)), "three\n");
}

// The descriptor stays open after its name is removed, but there is nothing to rename to number 1.
// Shifting the older files anyway would open a gap for no gain.
TEST_F(Rotation, MissingCurrentFileStartsANewOneWithoutShiftingOlderFiles) {
  install(log_file_limit);
  write_file(path(1), "one\n");
  fs::remove(path(0));
  writer_.write("new\n");
  EXPECT_EQ(read_file(path(0)), "new\n");
  EXPECT_EQ(read_file(path(1)), "one\n");
  EXPECT_FALSE(fs::exists(path(2)));
}

TEST_F(Rotation, UnusableFolderOnlyCostsTheFileCopy) {
  // Permissions do not stop root, so the folder is made unusable by removing it
  // and putting a plain file in its place.
  install(log_file_limit);
  fs::remove_all(folder_);
  write_file(folder_, "not a folder");
  EXPECT_EQ(writer_.write("one\n"), 4u);
  EXPECT_EQ(writer_.write("two\n"), 4u);
  EXPECT_EQ(stderr_text(), "one\ntwo\n");

  // Once the folder is back, the same slot must recover by itself on the next line.
  fs::remove(folder_);
  fs::create_directories(folder_);
  writer_.write("three\n");
  EXPECT_EQ(read_file(path(0)), "three\n");
}

TEST_F(Rotation, FailingStandardErrorStillWritesTheFile) {
  install(0);
  {
    // Each write to /dev/full fails for lack of space. This redirect sits inside the fixture's own
    // and puts that one back when the block ends.
    StderrRedirect full("/dev/full");
    EXPECT_EQ(writer_.write("line\n"), 5u);
  }
  EXPECT_EQ(read_file(path(0)), "line\n");
}

// F_GETFD changes nothing and fails on a number that is not open, which makes it a plain probe.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST_F(Rotation, InstallingAgainReplacesAndClosesTheEarlierFile) {
  install(0);
  auto second = open_for_append(temp_.path() / "second.log");
  ASSERT_TRUE(second.has_value());
  int first_fd = -1;
  // The number is noted while the record is still in the slot, because install destroys that
  // record.
  slot_.with_record([&](std::optional<LogFile>& record) { first_fd = record->file.get(); });
  slot_.install(LogFile{temp_.path(), log_file_limit, log_files_kept, std::move(*second), 0});
  // This must be asked before anything else is opened: the system hands out the lowest free number
  // again, and a reused one would look as if it had stayed open.
  EXPECT_FALSE(is_open(first_fd));
  writer_.write("line\n");
  EXPECT_EQ(read_file(temp_.path() / "second.log"), "line\n");
  EXPECT_EQ(read_file(path(0)), "");
}

TEST_F(Rotation, PoisonedSlotWritesNothingAndDropsNewRecords) {
  install(0);
  // The exception does not reach the caller. It marks the slot as poisoned, and from then on lines
  // go to standard error only.
  slot_.with_record([](std::optional<LogFile>&) { throw std::runtime_error("holder failed"); });
  EXPECT_TRUE(slot_.poisoned());
  EXPECT_EQ(writer_.write("line\n"), 5u);
  EXPECT_EQ(read_file(path(0)), "");
  EXPECT_EQ(stderr_text(), "line\n");

  auto other = open_for_append(temp_.path() / "other.log");
  ASSERT_TRUE(other.has_value());
  const int fd = other->get();
  slot_.install(LogFile{temp_.path(), log_file_limit, log_files_kept, std::move(*other), 0});
  // A poisoned slot takes ownership of the new record and drops it, so its descriptor is closed
  // and does not leak.
  EXPECT_FALSE(is_open(fd));
  writer_.write("again\n");
  EXPECT_EQ(read_file(temp_.path() / "other.log"), "");
}

TEST_F(Rotation, EmptySlotWritesStandardErrorOnly) {
  EXPECT_EQ(writer_.write("only here\n"), 10u);
  EXPECT_EQ(stderr_text(), "only here\n");
  // Writing without a record must not create the log folder as a side effect.
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(Rotation, ConcurrentWritersNeverSplitLinesAcrossRotations) {
  fs::create_directories(folder_);
  auto file = open_for_append(path(0));
  ASSERT_TRUE(file.has_value());
  constexpr std::uint64_t limit = 80 * 1024;  // small, so rotations happen while threads write
  // The 2400 lines add up to 209,120 bytes, and 81,920 fit in one file. That takes at least two
  // rotations but stays well below what the kept files hold, so no line may be dropped for age.
  slot_.install(LogFile{folder_, limit, log_files_kept, std::move(*file), 0});

  constexpr int threads = 8, lines_each = 300;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < lines_each; ++i) {
        nlohmann::json line = {{"thread", t}, {"line", i}, {"pad", std::string(40 + (i % 30), 'p')}};
        writer_.write(line.dump() + "\n");
      }
    });
  }
  for (auto& worker : workers) worker.join();

  // A failed ASSERT leaves only this lambda. The set refuses a pair it already holds, so a line
  // written twice is reported.
  const auto check_lines = [&](const std::string& text, std::set<std::pair<int, int>>& seen) {
    ASSERT_TRUE(text.empty() || text.back() == '\n');
    for (const auto& line : split_lines(text)) {
      const auto parsed = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << line;
      EXPECT_TRUE(seen.emplace(parsed["thread"].get<int>(), parsed["line"].get<int>()).second) << line;
    }
  };
  std::set<std::pair<int, int>> in_files, in_stderr;
  for (unsigned n = 0; n < log_files_kept; ++n) {
    if (!fs::exists(path(n))) continue;
    EXPECT_LE(fs::file_size(path(n)), limit);
    check_lines(read_file(path(n)), in_files);
  }
  check_lines(stderr_text(), in_stderr);
  // With duplicates ruled out, the full count means that each line arrived exactly once, whichever
  // file it ended up in.
  EXPECT_EQ(in_files.size(), static_cast<std::size_t>(threads * lines_each));
  EXPECT_EQ(in_stderr.size(), static_cast<std::size_t>(threads * lines_each));
}

}  // namespace
}  // namespace nimbrel::log
