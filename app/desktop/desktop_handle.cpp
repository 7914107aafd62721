#include "app/desktop/desktop_handle.h"

#include "app/state/app_state.h"
#include "app/desktop/quit.h"
#include "platform/runtime/guarded.h"

namespace nimbrel::app {

// Here, so that the class's virtual table is made once.
DesktopHandle::~DesktopHandle() = default;

void DesktopHandle::quit() {
  // The stored handle is this one: the quit flow holds it while it runs.
  if (auto handle = app_handle(); handle.get() == this) desktop::quit_app(std::move(handle), state());
}

namespace {

runtime::Guarded<std::shared_ptr<DesktopHandle>>& app_handle_slot() {
  static runtime::Guarded<std::shared_ptr<DesktopHandle>> slot;
  return slot;
}

}  // namespace

std::shared_ptr<DesktopHandle> app_handle() {
  auto slot = app_handle_slot().lock();
  if (!slot) return nullptr;
  return **slot;
}

void store_app_handle(std::shared_ptr<DesktopHandle> handle) {
  auto slot = app_handle_slot().lock();
  if (!slot) return;
  **slot = std::move(handle);
}

namespace commands {

std::shared_ptr<DesktopServices> desktop_services() { return app_handle(); }

}  // namespace commands

}  // namespace nimbrel::app
