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

#include "app/desktop/desktop_services.h"
#include "app/desktop/tests/fake_desktop_handle.h"
#include "app/state/tests/state_test_support.h"
#include "platform/log/log.h"
#include "testing/log_capture.h"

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
  // A handle that the state holds as its desktop, as the desktop run builds it: `state` is
  // made anew around it (in the same folder, with `prefs`) and, unless told otherwise,
  // registered with it.
  std::shared_ptr<FakeDesktopHandle> desktop_handle(DesktopHooks hooks = {}, Prefs prefs = {}, bool registered = true) {
    auto made = handle(std::move(hooks), /*registered=*/false);
    states.desktop = made;
    state = states.make(std::move(prefs));
    if (registered) made->manage_state(state);
    return made;
  }
  // Runs every task spawned so far, and what they start, to its end.
  void run() {
    context.restart();
    context.run();
  }
};

// The log lines the desktop writes while one of these lives.
class LogCapture : public nimbrel::testing::LogCapture {
 public:
  LogCapture()
      : nimbrel::testing::LogCapture({{log::Level::info, "nimbrel_lib::desktop"},
                                      {log::Level::warn, "nimbrel_lib::background"}}) {}
};

}  // namespace nimbrel::app::desktop::testing
