#pragma once
// The tray icon and its menu over the platform tray, driven through TrayControl.
#include <memory>
#include <string>

#include "app/desktop/desktop_handle.h"
#include "platform/base/result.h"

namespace nimbrel::program {

// Main thread. Builds the icon with the application's menu; a choice goes to the menu
// handler with the handle, while the handle lives.
Result<std::shared_ptr<app::desktop::TrayControl>, std::string> build_gtk_tray(
    std::weak_ptr<app::DesktopHandle> handle);

}  // namespace nimbrel::program
