/*
 * Checks that a handle starts without a state and that the first one registered stays: a second
 * registration answers false and changes nothing.
 */
#include "app/desktop/desktop_handle.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/desktop/tests/fake_desktop_handle.h"

namespace nimbrel::app::desktop {
namespace {

TEST(DesktopHandle, KeepsTheFirstRegisteredState) {
  boost::asio::io_context context;
  testing::FakeDesktopHandle handle({}, context.get_executor());
  EXPECT_EQ(handle.state(), nullptr);
  // Opaque stand-ins: the handle only stores and hands them back.
  auto first = std::shared_ptr<AppState>(reinterpret_cast<AppState*>(0x10), [](AppState*) {});
  // Both deleters do nothing, because 0x10 and 0x20 are not addresses of real objects.
  auto second = std::shared_ptr<AppState>(reinterpret_cast<AppState*>(0x20), [](AppState*) {});
  EXPECT_TRUE(handle.manage_state(first));
  EXPECT_FALSE(handle.manage_state(second));
  EXPECT_EQ(handle.state(), first);
}

}  // namespace
}  // namespace nimbrel::app::desktop
