// A mapped file cut short by someone else: the pages past its new end read as zeros and
// the mapping says so, where the process would otherwise die of SIGBUS. A bus error that
// is not about such a mapping still ends the process.
#include "libs/contracts/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "libs/contracts/chunk_pipeline.h"
#include "testing/temp_dir.h"

namespace nimbrel::contracts::detail {
namespace {

constexpr std::size_t size = 1 << 20;

class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
    fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { ::close(fd); }

  nimbrel::testing::TempDir dir;
  std::filesystem::path file = dir / "content.bin";
  int fd = -1;
};

TEST_F(MappedFileTest, PagesPastANewEndReadAsZerosAndTheCutIsSeen) {
  auto mapped = MappedFile::map(fd, size);
  ASSERT_TRUE(mapped);
  const auto bytes = mapped->bytes();
  EXPECT_EQ(bytes[size - 1], 'x');
  EXPECT_FALSE(mapped->cut_short());

  ASSERT_EQ(::ftruncate(fd, size / 4), 0);
  EXPECT_EQ(bytes[size / 8], 'x');
  EXPECT_FALSE(mapped->cut_short());
  EXPECT_TRUE(std::all_of(bytes.begin() + size / 2, bytes.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(mapped->cut_short());

  // The next mapping of the file starts clean.
  auto again = MappedFile::map(fd, size / 4);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->cut_short());
}

TEST_F(MappedFileTest, AThreadThatBlocksTheSignalIsCoveredToo) {
  sigset_t bus, before;
  ::sigemptyset(&bus);
  ::sigaddset(&bus, SIGBUS);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &bus, &before), 0);
  {
    auto mapped = MappedFile::map(fd, size);
    ASSERT_TRUE(mapped);
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    const SigbusDelivered delivered;
    EXPECT_EQ(mapped->bytes()[size / 2], 0);
    EXPECT_TRUE(mapped->cut_short());
  }
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, &after), 0);
  EXPECT_EQ(::sigismember(&after, SIGBUS), 1) << "the thread's own mask is back";
}

// The chunker's threads read a mapping side by side; none of them may bring the process down.
TEST_F(MappedFileTest, CuttingAFileCutShortOnTheThreadsEndsWithTheCutSeen) {
  ASSERT_EQ(::ftruncate(fd, 3 * MAX_CHUNK), 0);
  auto mapped = MappedFile::map(fd, 3 * MAX_CHUNK);
  ASSERT_TRUE(mapped);
  ASSERT_EQ(::ftruncate(fd, MAX_CHUNK), 0);
  const auto chunks = ChunkPipeline::cut_whole(mapped->bytes());
  ASSERT_TRUE(chunks);
  EXPECT_EQ(chunks->size, 3 * MAX_CHUNK);
  EXPECT_TRUE(mapped->cut_short());
}

TEST_F(MappedFileTest, OtherBusErrorsStillEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto ours = MappedFile::map(fd, size);  // the handler is in place from here on
        void* theirs = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (!ours || theirs == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::_Exit(3);
        // This process runs the fixture anew and dies below: its own folder goes first.
        std::error_code ignored;
        std::filesystem::remove_all(dir.path(), ignored);
        const volatile auto* past_end = static_cast<const volatile std::uint8_t*>(theirs) + size / 2;
        std::_Exit(*past_end);
      },
      // Killed by the signal, or, under a sanitizer, reported by it and made to exit.
      [](int status) {
        if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGBUS;
        return WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3;
      },
      "");
}

}  // namespace
}  // namespace nimbrel::contracts::detail
