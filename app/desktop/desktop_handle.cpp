#include "app/desktop/desktop_handle.h"

#include "app/app_state.h"
#include "app/desktop/quit.h"

namespace nimbrel::app {

// Here, so that the class's virtual table is made once.
DesktopHandle::~DesktopHandle() = default;

void DesktopHandle::quit() {
  // The stored handle is this one: the quit flow holds it while it runs.
  if (auto handle = app_handle(); handle.get() == this) desktop::quit_app(std::move(handle), state());
}

}  // namespace nimbrel::app
