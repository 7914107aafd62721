#include "app/intake/intake.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "app/desktop/desktop_hooks.h"
#include "app/state/tests/state_test_support.h"
#include "platform/unicode/utf8.h"
#include "testing/log_capture.h"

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

// Only a regular file is copied. Whatever cannot be (a link, which could lead anywhere, a
// folder, a FIFO that would block for ever, a file gone) is announced with its reason.
TEST(Intake, FilesAreCopiedRegularOnlyAndRefusalsAreAnnounced) {
  testing::StateFixture f;
  auto state = f.make();
  state->intake.set_ready();
  const fs::path outside = f.dir.path() / "outside";
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "Report.PDF") << "pdf bytes";
  std::ofstream(outside / "secret.txt") << "not to be taken";
  ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);
  fs::create_symlink(outside / "secret.txt", outside / "link.txt");
  fs::create_symlink(outside / "nowhere", outside / "dangling.txt");
  copy_to_intake(*state, outside / "Report.PDF");
  const struct {
    const char* name;
    const char* error;
  } refused[] = {
      {"link.txt", "it is a link, not a file"},
      {"dangling.txt", "it is a link, not a file"},
      {"folder", "it is a folder, not a file"},
      {"pipe", "it is not a regular file"},
      {"gone.md", "it is no longer there"},
  };
  for (const auto& r : refused) copy_to_intake(*state, outside / r.name);
  copy_to_intake(*state, outside / "bad\xff.md");
  auto events = f.sink->take();
  ASSERT_EQ(events.size(), 2u + std::size(refused));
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
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    EXPECT_EQ(events[i + 1], (nlohmann::json{{"type", "capture"},
                                             {"item", {{"kind", "failed"}, {"name", refused[i].name},
                                                       {"error", refused[i].error}}}}));
  }
  EXPECT_EQ(events.back()["item"]["name"], "bad\ufffd.md");
  EXPECT_EQ(events.back()["item"]["error"], "its name is not valid text");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.dir.path() / "intake")) ++files;
  EXPECT_EQ(files, 1u);  // no temporary left behind, nothing of the link's target
}

// A name near the file system's 255 bytes still lands: the copy's name is shortened before
// its extension, whole characters only, and the item keeps the name as dropped.
TEST(Intake, LongNamesAreShortenedOnDiskOnly) {
  testing::StateFixture f;
  auto state = f.make();
  state->intake.set_ready();
  const fs::path outside = f.dir.path() / "outside";
  fs::create_directories(outside);
  const std::string long_name = std::string(240, 'a') + ".md";         // 243 bytes
  const std::string wide_name = std::string(1, 'b') + [] {             // 2-byte letters
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\u00e9";
    return s;
  }() + ".txt";                                                        // 245 bytes
  for (const std::string& name : {long_name, wide_name}) {
    SCOPED_TRACE(name.size());
    std::ofstream(outside / name) << "x";
    copy_to_intake(*state, outside / name);
    auto events = f.sink->take();
    ASSERT_EQ(events.size(), 1u);
    const auto& item = events[0]["item"];
    ASSERT_EQ(item["kind"], "file") << item;
    EXPECT_EQ(item["name"], name);
    const std::string on_disk = fs::path(item["path"].get<std::string>()).filename().string();
    EXPECT_LE(on_disk.size(), 255u);
    EXPECT_TRUE(unicode::is_valid_utf8(on_disk));
    EXPECT_EQ(fs::path(on_disk).extension(), fs::path(name).extension());
    EXPECT_TRUE(fs::exists(item["path"].get<std::string>()));
  }
}

TEST(Intake, FittedNameKeepsWhatFits) {
  const struct {
    std::string name;
    std::size_t limit;
    std::string fitted;
  } cases[] = {
      {"notes.md", 8, "notes.md"},
      {"notes.md", 7, "note.md"},
      {"caf\u00e9.md", 7, "caf.md"},       // the two bytes of é go together
      {"\u00e9\u00e9\u00e9", 5, "\u00e9\u00e9"},
      {".bashrc-long", 6, ".bashr"},       // a leading dot is no extension
      {"a.verylongextension", 8, "a.verylo"},  // an extension with no room is cut too
      {"noextension", 4, "noex"},
  };
  for (const auto& c : cases) EXPECT_EQ(fitted_name(c.name, c.limit), c.fitted) << c.name << " " << c.limit;
}

// A name that would draw reversed or hide a part of itself is taken in without those marks,
// on disk and in the item the capture stores under; joiners that write a word stay.
TEST(Intake, NamesLoseDirectionControlsAndInvisibleMarks) {
  const struct {
    std::string given;
    std::string taken;
  } cases[] = {
      {"holiday\u202Egnp.exe", "holiday-gnp.exe"},
      {"\u2066a\u2069\u200E\u200F\u061C.txt", "-a----.txt"},
      {"zero\u200Bwidth\u2060\uFEFF.pdf", "zero-width--.pdf"},
      {"alice\u200D.png", "alice-.png"},              // a joiner at the end joins nothing
      {"ab\u200Ccd.md", "ab-cd.md"},                  // nor between ASCII letters
      {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.md", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.md"},
      {"\u0915\u094D\u200D\u0937.txt", "\u0915\u094D\u200D\u0937.txt"},
      {"\U0001F468\u200D\U0001F469.png", "\U0001F468\u200D\U0001F469.png"},
      {"tab\tand\x7f.txt", "tab-and-.txt"},
      {"plain name.jpg", "plain name.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(intake_name(c.given), c.taken) << c.given;

  testing::StateFixture f;
  auto state = f.make();
  state->intake.set_ready();
  const fs::path outside = f.dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "holiday\u202Egnp.exe") << "MZ";
  copy_to_intake(*state, outside / "holiday\u202Egnp.exe");
  auto events = f.sink->take();
  ASSERT_EQ(events.size(), 1u);
  const auto& item = events[0]["item"];
  EXPECT_EQ(item["name"], "holiday-gnp.exe");
  EXPECT_TRUE(fs::path(item["path"].get<std::string>()).filename().string().ends_with("-holiday-gnp.exe"));
}

// The hooks the desktop calls: links and files in the order handed over, held until the
// front end is ready (its first app_info), a folder logged and announced as refused.
TEST(Intake, HooksKeepTheOrderUntilAppInfo) {
  nimbrel::testing::LogCapture log({{log::Level::warn, "nimbrel_lib::intake"}});
  testing::StateFixture f;
  auto state = f.make();
  const fs::path outside = f.dir.path() / "outside";
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "a.md") << "a";
  std::ofstream(outside / "b.png") << "b";
  auto hooks = intake_hooks();
  auto& queue = hooks.queue;
  hooks.handle_deep_link(state, "nimbrel://today");
  hooks.copy_to_intake(state, (outside / "a.md").string());
  hooks.copy_to_intake(state, (outside / "folder").string());
  hooks.handle_deep_link(state, "nimbrel://capture?text=t");
  hooks.copy_to_intake(state, (outside / "b.png").string());
  queue->wait_idle();
  EXPECT_TRUE(f.sink->take().empty());
  state->intake.set_ready();  // what the front end's first app_info does
  std::vector<std::string> seen;
  for (const auto& e : f.sink->take()) {
    seen.push_back(e["type"].get<std::string>() + ":" +
                   (e.contains("item") ? e["item"].value("name", e["item"].value("text", "")) : e.value("target", "")));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"deeplink:today", "capture:a.md", "capture:folder", "deeplink:capture",
                                            "capture:t", "capture:b.png"}));
  hooks.handle_deep_link(state, "nimbrel://sync");  // once ready: at once
  queue->wait_idle();
  EXPECT_EQ(f.sink->take().size(), 1u);
  if (log.ok()) {
    EXPECT_EQ(log.count({"intake copy failed", "error"}), 1) << log.text();
  }
}

// A file over the cap is refused from its size: nothing of it is written (a sparse file
// stands in for a large one).
TEST(Intake, FilesOverTheCapAreRefusedBeforeAnyCopy) {
  testing::StateFixture f;
  auto state = f.make();
  state->intake.set_ready();
  const fs::path outside = f.dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "huge.iso").close();
  fs::resize_file(outside / "huge.iso", max_intake_bytes + 1);
  copy_to_intake(*state, outside / "huge.iso");
  EXPECT_EQ(f.sink->take(), (std::vector<nlohmann::json>{
                                {{"type", "capture"},
                                 {"item", {{"kind", "failed"}, {"name", "huge.iso"}, {"error", "it is larger than 256 MiB"}}}}}));
  EXPECT_TRUE(fs::is_empty(f.dir.path() / "intake"));
}

// What an earlier run left in the intake folder goes before this run's first copy; this
// run's copies stay. Folders are left alone.
TEST(Intake, TheFirstJobOfARunClearsWhatEarlierRunsLeft) {
  testing::StateFixture f;
  auto state = f.make();
  const fs::path intake = f.dir.path() / "intake";
  fs::create_directories(intake / "kept folder");
  std::ofstream(intake / "01J00000000000000000000000-old.md") << "old";
  std::ofstream(intake / "01J00000000000000000000001-half.md.part") << "half";
  const fs::path outside = f.dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "a.md") << "a";
  std::ofstream(outside / "b.md") << "b";
  auto hooks = intake_hooks();
  hooks.copy_to_intake(state, (outside / "a.md").string());
  hooks.copy_to_intake(state, (outside / "b.md").string());
  hooks.queue->wait_idle();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(intake)) {
    const std::string name = e.path().filename().string();
    left.push_back(name.size() > 27 && name[26] == '-' ? name.substr(27) : name);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.md", "b.md", "kept folder"}));
  EXPECT_TRUE(fs::exists(outside / "a.md"));
}

// Hostile links: long, undecodable, many parameters. Each is one event, nothing fails.
TEST(Intake, LargeAndBrokenLinks) {
  testing::StateFixture f;
  auto state = f.make();
  state->intake.set_ready();
  std::string many = "nimbrel://open?";
  for (int i = 0; i < 10'000; ++i) many += "p" + std::to_string(i) + "=" + std::to_string(i) + "&";
  handle_deep_link(*state, "nimbrel://capture?text=" + std::string(1'000'000, 'x'));
  handle_deep_link(*state, "nimbrel://capture?url=%FF%zz&text=%E2%82");
  handle_deep_link(*state, many);
  auto events = f.sink->take();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[1]["item"]["text"].get<std::string>().size(), 1'000'000u);
  EXPECT_EQ(events[3]["item"], nlohmann::json({{"kind", "url"}, {"url", "\xEF\xBF\xBD%zz"}, {"text", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(events[4]["args"].size(), 10'000u);
  EXPECT_EQ(events[4]["args"]["p9999"], "9999");
}

}  // namespace
}  // namespace nimbrel::app::intake
