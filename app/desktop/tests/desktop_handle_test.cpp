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
  auto second = std::shared_ptr<AppState>(reinterpret_cast<AppState*>(0x20), [](AppState*) {});
  EXPECT_TRUE(handle.manage_state(first));
  EXPECT_FALSE(handle.manage_state(second));
  EXPECT_EQ(handle.state(), first);
}

TEST(AppHandle, IsNoneUntilTheDesktopStoresItAndIsTheCommandsDesktopServices) {
  EXPECT_EQ(app_handle(), nullptr);
  EXPECT_EQ(commands::desktop_services(), nullptr);
  boost::asio::io_context context;
  auto handle = std::make_shared<testing::FakeDesktopHandle>(DesktopHooks{}, context.get_executor());
  store_app_handle(handle);
  EXPECT_EQ(app_handle(), handle);
  EXPECT_EQ(commands::desktop_services().get(), static_cast<commands::DesktopServices*>(handle.get()));
  store_app_handle(nullptr);
  EXPECT_EQ(commands::desktop_services(), nullptr);
}

}  // namespace
}  // namespace nimbrel::app::desktop
