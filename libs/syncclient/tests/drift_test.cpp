#include <gtest/gtest.h>

#include <filesystem>

#include "libs/syncclient/client/view_only_drift.h"
#include "libs/syncclient/tests/copy_fixture.h"
#include "testing/log_capture.h"

namespace nimbrel::syncclient {
namespace drift_tests {
namespace {

// A view-only copy synced with three pages from the server.
struct ViewCopy {
  testing::World world;
  std::optional<testing::DeviceCopy> copy;

  ViewCopy() {
    for (const char* path : {"a.md", "b.md", "c.md"}) world.put(path, std::string("server ") + path);
    copy.emplace(world, "beta", testing::CopyOptions{.view_only = true, .now = std::nullopt});
    auto first = copy->cycle();
    EXPECT_TRUE(first) << first.error();
  }
  SyncClient& client() { return copy->client(); }
  std::set<std::string> restore() { return **client().restore_paths.lock(); }
};

TEST(ViewOnlyDrift, EditsNewFilesAndDeletesCountAndDeletedFilesComeBack) {
  ViewCopy v;
  EXPECT_EQ(v.client().status().view_only_drift, 0u);
  v.copy->write("a.md", "edited here");
  v.copy->write("new.md", "new here");
  std::filesystem::remove(v.copy->root() / "c.md");
  // Passed over: an empty folder, an ignored file, the copy's own working files, and a file
  // edited and put back as it was.
  std::filesystem::create_directories(v.copy->root() / "empty");
  v.copy->write(".nimbrelignore", "*.log\n");
  v.world.put(".nimbrelignore", "*.log\n");
  v.copy->write("run.log", "ignored");
  v.copy->write(".nimbrel/tmp/x.part", "working");
  v.copy->write("b.md", "changed");
  v.copy->write("b.md", "server b.md");

  auto cycle = v.copy->cycle();
  ASSERT_TRUE(cycle) << cycle.error();
  auto diff = testing::run(diff_with_server(v.client()));
  ASSERT_TRUE(diff) << diff.error();
  EXPECT_EQ(diff->changed, std::vector<std::string>{"a.md"});
  EXPECT_EQ(diff->added, std::vector<std::string>{"new.md"});
  EXPECT_EQ(diff->removed, std::vector<std::string>{"c.md"});
  EXPECT_EQ(v.client().status().view_only_drift, 3u);
  EXPECT_EQ(v.restore(), std::set<std::string>{"c.md"});
  // The edit and the new page never leave this device, and the status says so.
  EXPECT_EQ(v.client().status().changes_held, (HeldSummary{2, {"a.md", "new.md"}}));

  // The next cycle brings the deleted page back in place of a push; the edit stays here.
  cycle = v.copy->cycle();
  ASSERT_TRUE(cycle) << cycle.error();
  EXPECT_EQ(cycle->applied, 1u);
  EXPECT_EQ(v.copy->read("c.md"), "server c.md");
  EXPECT_EQ(v.copy->read("a.md"), "edited here");
  EXPECT_EQ(v.client().status().view_only_drift, 2u);
  EXPECT_EQ(v.client().status().changes_held, (HeldSummary{2, {"a.md", "new.md"}}));
  EXPECT_TRUE(v.restore().empty());
}

TEST(ViewOnlyDrift, AFailedCountKeepsTheLastOneAndSaysWhy) {
  ViewCopy v;
  std::filesystem::remove(v.copy->root() / "c.md");
  ASSERT_TRUE(v.copy->cycle());
  ASSERT_EQ(v.client().status().view_only_drift, 1u);

  nimbrel::testing::LogCapture log({{log::Level::warn, client_log}});
  ASSERT_TRUE(v.copy->registry().close(v.world.vault));
  testing::run(count_view_only_drift(v.client()));
  EXPECT_EQ(v.client().status().view_only_drift, 1u);
  EXPECT_EQ(v.restore(), std::set<std::string>{"c.md"});
  if (log.ok()) {
    EXPECT_EQ(log.count({"view-only drift not counted", v.world.vault_text}), 1);
  }
}

}  // namespace
}  // namespace drift_tests
}  // namespace nimbrel::syncclient
