#include "app/settings/prefs_change.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/runtime/io_runner.h"
#include "testing/temp_dir.h"

namespace nimbrel::app {
namespace {

std::string written_prefs_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PrefsChange : public ::testing::Test {
 protected:
  // The change applied through the pool, and the threads the coroutine and the change ran on.
  struct Outcome {
    Result<Prefs, ShellError> answer;
    std::thread::id awaiting, changing;
  };
  Outcome change_device_name(std::string name) {
    auto body = [&]() -> runtime::asio::awaitable<Outcome> {
      Outcome out{fail(ShellError::internal("not run")), std::this_thread::get_id(), {}};
      auto change = [&out, name](Prefs& prefs) {
        out.changing = std::this_thread::get_id();
        prefs.device_name = name;
      };
      out.answer = co_await change_prefs_on_pool(pool, prefs, folder.path(), std::move(change));
      co_return out;
    };
    auto done = runner.block_on(body());
    EXPECT_TRUE(done);
    return done ? std::move(*done) : Outcome{fail(ShellError::internal("not run")), {}, {}};
  }

  nimbrel::testing::TempDir folder;
  PrefsLock prefs{Prefs{}};
  runtime::IoRunner runner{1};
  runtime::BlockingPool pool{1};
};

// The write syncs the file: the change and the write run on the pool, never on the thread
// that awaits them, and prefs.json holds the change when the answer comes.
TEST_F(PrefsChange, FromACoroutineTheChangeIsWrittenOnThePool) {
  const Outcome outcome = change_device_name("alpha");
  ASSERT_TRUE(outcome.answer) << outcome.answer.error().message();
  EXPECT_EQ(outcome.answer->device_name, "alpha");
  EXPECT_NE(outcome.changing, std::thread::id());
  EXPECT_NE(outcome.changing, outcome.awaiting);
  const auto written = nlohmann::json::parse(written_prefs_text(prefs_path(folder.path())), nullptr, false);
  ASSERT_TRUE(written.is_object());
  EXPECT_EQ(written["deviceName"], "alpha");
}

}  // namespace
}  // namespace nimbrel::app
