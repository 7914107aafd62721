// When the rescan may trust a file's size and time: only once the file has not
// changed since the settle time before a rescan that found it as indexed.
// Before that it is read, and a content of the same size written within the
// indexed millisecond is seen, whether written in place or renamed onto the path.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "libs/vaultstore/rescan.h"
#include "libs/vaultstore/tests/store_fixture.h"

namespace nimbrel::vaultstore {
namespace {

using namespace std::chrono_literals;
using testing::mtime_of;
using testing::set_mtime;
using testing::write_file;
namespace fs = std::filesystem;

// How often a file (the one there now) is opened.
class Opens {
 public:
  explicit Opens(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, file.c_str(), IN_OPEN);
  }
  ~Opens() { ::close(fd_); }
  Opens(const Opens&) = delete;
  Opens& operator=(const Opens&) = delete;

  // Opens since the last call.
  int count() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        opens += (event->mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens;
  }

 private:
  int fd_;
};

void wait_until_settled() { std::this_thread::sleep_for(rescan_settle_time + 100ms); }

class RescanMark : public testing::StoreFixture {
 protected:
  std::vector<Change> rescan() {
    auto changes = run(registry.rescan(vault_id));
    EXPECT_TRUE(changes) << changes.error().message();
    return changes ? *changes : std::vector<Change>{};
  }
};

TEST_F(RescanMark, SettledFilesAreOnlyStatedYetSameStampChangesAreSeen) {
  const auto x = vault.at("x.md"), y = vault.at("y.md");
  write_file(x, "xxxx");
  write_file(y, "yyyy");
  // Bytes for y staged long before they are moved onto it, with y's time: only
  // the move itself tells.
  const auto staged = vault.outside / "staged";
  write_file(staged, "YYYY");
  set_mtime(staged, mtime_of(y));
  open();
  Opens x_opens(x), y_opens(y);

  EXPECT_TRUE(rescan().empty());
  EXPECT_GT(x_opens.count(), 0) << "written just before the mark: read again";
  wait_until_settled();
  EXPECT_TRUE(rescan().empty());  // the first rescan to begin well after them
  (void)x_opens.count();
  (void)y_opens.count();
  EXPECT_TRUE(rescan().empty());
  EXPECT_EQ(x_opens.count(), 0);
  EXPECT_EQ(y_opens.count(), 0);

  // Same size and the same millisecond as the rows: in place, and moved in.
  const auto x_time = mtime_of(x);
  write_file(x, "XXXX");
  set_mtime(x, x_time);
  fs::rename(staged, y);
  const auto changes = rescan();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].path, "x.md");
  EXPECT_EQ(changes[0].hash, contracts::hash_bytes(std::string_view("XXXX")));
  EXPECT_EQ(changes[1].path, "y.md");
  EXPECT_EQ(changes[1].hash, contracts::hash_bytes(std::string_view("YYYY")));
}

// An ignored file keeps its row as it was. Had the mark moved past a change made
// to it meanwhile, that change would go unseen once the rule is gone.
TEST_F(RescanMark, AFileChangedWhileIgnoredIsReadWhenTheRuleGoes) {
  const auto z = vault.at("z.md");
  write_file(z, "zzzz");
  open();
  write_file(vault.at(".nimbrelignore"), "z.md\n");
  const auto z_time = mtime_of(z);
  write_file(z, "ZZZZ");
  set_mtime(z, z_time);
  auto changes = rescan();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, ".nimbrelignore");
  wait_until_settled();
  EXPECT_TRUE(rescan().empty());

  fs::remove(vault.at(".nimbrelignore"));
  changes = rescan();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].path, "z.md");
  EXPECT_EQ(changes[0].op, ChangeOp::put);
  EXPECT_EQ(changes[0].hash, contracts::hash_bytes(std::string_view("ZZZZ")));
  EXPECT_EQ(changes[1].path, ".nimbrelignore");
  EXPECT_EQ(changes[1].op, ChangeOp::remove);
}

// A mark the clock has not reached yet (the clock went back) trusts nothing.
TEST_F(RescanMark, AMarkAheadOfTheClockTrustsNoFile) {
  const auto x = vault.at("x.md");
  write_file(x, "xxxx");
  open();
  auto store = registry.get(vault_id);
  ASSERT_TRUE(store);
  const auto ahead = std::chrono::duration_cast<std::chrono::milliseconds>(
      (std::chrono::system_clock::now() + 1h).time_since_epoch());
  ASSERT_TRUE((*store)->index->set_meta(rescan_mark_key, std::to_string(ahead.count())));
  Opens x_opens(x);
  EXPECT_TRUE(rescan().empty());
  EXPECT_GT(x_opens.count(), 0);
}

}  // namespace
}  // namespace nimbrel::vaultstore
