#include "app/intake/intake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/tests/state_test_support.h"

namespace nimbrel::app::intake {
namespace {

namespace fs = std::filesystem;

TEST(Intake, LinksBecomeEventsHeldUntilTheFrontEndIsReady) {
  testing::StateFixture f;
  auto state = f.make();
  const char* const links[] = {
      "nimbrel://sync",
      "nimbrel://calendar/2024?view=week",
      "nimbrel://capture?url=a%2Fb&text=x+y",
      "nimbrel://capture?text=hello",
      "nimbrel://capture",
      "nimbrel://settings",  // unknown targets are dropped
      "nimbrel://Chat",
      "NIMBREL://sync",      // another scheme
      "nimbrel:/",
      "nimbrel://open?x=1&x=2&flag",
  };
  for (const char* link : links) handle_deep_link(*state, link);
  EXPECT_TRUE(f.sink->take().empty());
  state->intake.set_ready();
  const std::vector<nlohmann::json> expected = {
      {{"type", "deeplink"}, {"target", "sync"}, {"args", nlohmann::json::object()}},
      {{"type", "deeplink"}, {"target", "calendar"}, {"args", {{"view", "week"}}}},
      {{"type", "deeplink"}, {"target", "capture"}, {"args", {{"url", "a/b"}, {"text", "x y"}}}},
      {{"type", "capture"}, {"item", {{"kind", "url"}, {"url", "a/b"}, {"text", "x y"}}}},
      {{"type", "deeplink"}, {"target", "capture"}, {"args", {{"text", "hello"}}}},
      {{"type", "capture"}, {"item", {{"kind", "text"}, {"text", "hello"}}}},
      {{"type", "deeplink"}, {"target", "capture"}, {"args", nlohmann::json::object()}},
      {{"type", "deeplink"}, {"target", "open"}, {"args", {{"x", "2"}, {"flag", ""}}}},
  };
  EXPECT_EQ(f.sink->take(), expected);
}

TEST(Intake, FilesAreCopiedRegularOnly) {
  testing::StateFixture f;
  auto state = f.make();
  state->intake.set_ready();
  const fs::path outside = f.dir.path() / "outside";
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "Report.PDF") << "pdf bytes";
  ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
  copy_to_intake(*state, outside / "Report.PDF");
  copy_to_intake(*state, outside / "folder");  // logged, nothing sent
  copy_to_intake(*state, outside / "pipe");    // would block forever if read
  auto events = f.sink->take();
  ASSERT_EQ(events.size(), 1u);
  const auto& item = events[0]["item"];
  EXPECT_EQ(item["kind"], "file");
  EXPECT_EQ(item["name"], "Report.PDF");
  EXPECT_EQ(item["mime"], "application/pdf");
  const fs::path copy = item["path"].get<std::string>();
  EXPECT_EQ(copy.parent_path(), f.dir.path() / "intake");
  EXPECT_TRUE(copy.filename().string().ends_with("-Report.PDF"));
  EXPECT_EQ(copy.filename().string().size(), 26 + 1 + 10);
  std::ifstream in(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "pdf bytes");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.dir.path() / "intake")) ++files;
  EXPECT_EQ(files, 1u);  // no temporary left behind
}

}  // namespace
}  // namespace nimbrel::app::intake
