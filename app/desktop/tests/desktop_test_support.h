#pragma once
// Test support for the desktop logic: a real state in a temporary folder, a recording
// handle and tray over an io_context that the test runs itself, and the log lines written
// meanwhile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "app/commands/desktop_services.h"
#include "app/desktop/tests/fake_desktop_handle.h"
#include "app/tests/state_test_support.h"
#include "platform/log/log.h"
#include "platform/log/log_writer.h"

namespace nimbrel::app::desktop::testing {

struct DesktopFixture {
  app::testing::StateFixture states;
  SharedState state = states.make();
  boost::asio::io_context context;
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>();

  // A handle with the tray built and, unless told otherwise, the state registered.
  std::shared_ptr<FakeDesktopHandle> handle(DesktopHooks hooks = {}, bool registered = true) {
    auto made = std::make_shared<FakeDesktopHandle>(std::move(hooks), context.get_executor());
    made->manage_tray(std::make_shared<TrayState>(tray));
    if (registered) made->manage_state(state);
    return made;
  }
  // Runs every task spawned so far, and what they start, to its end.
  void run() {
    context.restart();
    context.run();
  }
};

// The handle in the process-wide slots (app_handle and the notification services) while
// one of these lives.
class ProcessHandle {
 public:
  explicit ProcessHandle(const std::shared_ptr<FakeDesktopHandle>& handle) {
    store_app_handle(handle);
    commands::store_desktop_services(handle);
  }
  ~ProcessHandle() {
    store_app_handle(nullptr);
    commands::store_desktop_services(nullptr);
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
};

// The log lines written while one of these lives, read back from a file in a temporary
// folder. Logging is set up once per process from NIMBREL_LOG ("info" when unset); `ok()`
// is false when info lines of the desktop are filtered out, and tests then skip what they
// would read here.
class LogCapture {
 public:
  LogCapture() {
    if (std::getenv("NIMBREL_LOG") == nullptr) ::setenv("NIMBREL_LOG", "info", 1);
    log::init_logging();
    auto file = log::open_for_append(log::log_file_path(folder_.path(), 0));
    if (!file) return;
    log::install_log_file(folder_.path(), std::move(*file), 0);
    ok_ = log::enabled(log::Level::info, "nimbrel_lib::desktop") &&
          log::enabled(log::Level::warn, "nimbrel_lib::background");
  }
  ~LogCapture() { log::install_log_file(folder_.path(), log::FileDescriptor(), 0); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool ok() const { return ok_; }
  std::string text() const { return app::testing::read_file(log::log_file_path(folder_.path(), 0)); }
  // How many lines hold every piece.
  int count(std::initializer_list<std::string_view> pieces) const {
    int found = 0;
    const std::string all = text();
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      const std::string_view line(all.data() + start, end - start);
      bool holds = true;
      for (auto piece : pieces) holds = holds && line.find(piece) != std::string_view::npos;
      if (holds) ++found;
      start = end + 1;
    }
    return found;
  }

 private:
  app::testing::TempDir folder_;
  bool ok_ = false;
};

}  // namespace nimbrel::app::desktop::testing
