/*
 * Exercises the process-wide logger from the logging calls to the file and standard error. The
 * suite sets the filter once, installs a log file in a temporary folder and keeps both for its
 * tests; each test starts with an emptied file and its own redirect of standard error. Tests log
 * through the level functions and then read the file back as lines. Because the logger is shared,
 * a test must leave the filter and the installed file as it found them. Compile-time checks above
 * the fixture fix which types can become a logged value.
 */
#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log_writer.h"
#include "platform/log/tests/support.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::log {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using nimbrel::testing::ScopedEnv;
using nimbrel::testing::TempDir;

// Only text, numbers and booleans can be logged: no record turns into a log line by accident.
struct Secret {
  std::string seed;
};
enum class Kind { a };
static_assert(std::is_constructible_v<Value, std::string>);
static_assert(std::is_constructible_v<Value, const char*>);
static_assert(std::is_constructible_v<Value, std::uint64_t>);
// These types must be refused at compile time. A pointer converts to bool by itself and a char is
// an integer type, so without a restriction on Value they could be logged as true or as a number.
static_assert(!std::is_constructible_v<Value, Secret>);
static_assert(!std::is_constructible_v<Value, Kind>);
static_assert(!std::is_constructible_v<Value, const int*>);
static_assert(!std::is_constructible_v<Value, char>);

// The process-wide logger exists once per process, so every test here shares it:
// debug everywhere, warn for the vaults, and an attempt to open up the WebSocket client.
class ProcessLogger : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    {
      // The variable is needed only while init_logging runs. The scope closes before the first
      // test, and the filter must hold without it.
      ScopedEnv setting("NIMBREL_LOG", "debug,nimbrel_lib::vaults=warn,nimbrel::ws::stream=trace");
      init_logging();
    }
    folder_ = new TempDir;
    auto file = open_for_append(log_file_path(folder_->path(), 0));
    ASSERT_TRUE(file.has_value());
    install_log_file(folder_->path(), std::move(*file), 0);
  }
  static void TearDownTestSuite() {
    install_log_file(folder_->path(), FileDescriptor(), 0);  // nothing left pointing into the folder
    delete folder_;
  }

  void SetUp() override {
    // Emptying the file lets logged() return only the lines of the current test, while the
    // installed descriptor stays open.
    fs::resize_file(log_file_path(folder_->path(), 0), 0);  // O_APPEND keeps writing at the end
    stderr_ = std::make_unique<StderrRedirect>(folder_->path() / "stderr");
    // The redirect creates the file, so it has to come first: resize_file fails on a missing path.
    // Emptying it removes what earlier tests appended.
    fs::resize_file(folder_->path() / "stderr", 0);
  }
  void TearDown() override { stderr_.reset(); }

  static std::vector<std::string> logged() { return split_lines(read_file(log_file_path(folder_->path(), 0))); }

  static inline TempDir* folder_ = nullptr;
  std::unique_ptr<StderrRedirect> stderr_;
};

TEST_F(ProcessLogger, WritesTheEventAsOneJsonLineToFileAndStandardError) {
  const std::string id = "01HXAMPLE0000000000000000V";
  warn("nimbrel_lib::vaults", "copy not opened", {{"vault", id}, {"error", std::string("no such folder")}});
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  // split_lines takes the newline off, so it is added back to compare the two outputs byte for
  // byte.
  EXPECT_EQ(read_file(folder_->path() / "stderr"), lines[0] + "\n");

  const auto line = nlohmann::ordered_json::parse(lines[0]);
  EXPECT_EQ(line.dump(), lines[0]);  // compact, nothing nlohmann would write differently
  ASSERT_EQ(line.size(), 4u);
  // Walking the iterator checks the order of the keys; looking them up by name would pass in any
  // order.
  auto key = line.items().begin();
  EXPECT_EQ(key.key(), "timestamp");
  EXPECT_EQ((++key).key(), "level");
  EXPECT_EQ((++key).key(), "fields");
  EXPECT_EQ((++key).key(), "target");
  EXPECT_EQ(line["level"], "WARN");
  EXPECT_EQ(line["target"], "nimbrel_lib::vaults");
  EXPECT_EQ(line["fields"].dump(), R"({"message":"copy not opened","vault":")" + id + R"(","error":"no such folder"})");
}

// Six events go in and two come out. The vaults setting of warn drops info and lets error through,
// the general debug setting drops trace, and both nimbrel::ws events are dropped even at error,
// although the setting asks for trace on one of them.
TEST_F(ProcessLogger, FiltersByLevelAndTarget) {
  info("nimbrel_lib::vaults", "filtered: vaults log warn and above");
  error("nimbrel_lib::vaults", "vault error", {{"n", 1}});
  debug("nimbrel_lib::state", "state debug");
  trace("nimbrel_lib::state", "filtered: trace is above debug");
  error("nimbrel::ws::stream", "filtered: the websocket client never logs");
  error("nimbrel::ws::protocol", "filtered: the websocket client never logs");
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["fields"]["message"], "vault error");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["fields"]["message"], "state debug");

  EXPECT_TRUE(enabled(Level::debug, "syncclient::client"));
  // A target below nimbrel_lib::vaults follows the same warn setting, so info is off there too.
  EXPECT_FALSE(enabled(Level::info, "nimbrel_lib::vaults::index"));
}

TEST_F(ProcessLogger, SecondInitKeepsTheFirstLogger) {
  ScopedEnv setting("NIMBREL_LOG", "");  // would log nothing at all
  init_logging();
  // A debug line gets through only if the filter from the suite's set-up is still in force.
  debug("syncclient::client", "still here");
  EXPECT_EQ(logged().size(), 1u);
}

TEST_F(ProcessLogger, ThreadsLogWholeLines) {
  constexpr int threads = 6, events = 200;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the workers
    // run.
    workers.emplace_back([t] {
      for (int i = 0; i < events; ++i) info("syncclient::client", "sync cycle", {{"thread", t}, {"i", i}});
    });
  }
  for (auto& worker : workers) worker.join();
  const auto lines = logged();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * events));
  std::vector<int> next(threads, 0);
  for (const auto& text : lines) {
    // With exceptions turned off, a broken line comes back as a discarded value, so the failure
    // can show the text.
    const auto line = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(line.is_discarded()) << text;
    const int t = line["fields"]["thread"];
    // Lines of different threads may mix, but within one thread i must count 0, 1, 2 and so on. A
    // lost, repeated or swapped line breaks the count.
    EXPECT_EQ(line["fields"]["i"], next[t]++);  // each thread's events in its own order
  }
}

}  // namespace
}  // namespace nimbrel::log
