#include "app/desktop/desktop_handle.h"

#include "app/state/app_state.h"
#include "app/desktop/quit.h"

namespace nimbrel::app {

// Here, so that the class's virtual table is made once.
DesktopHandle::~DesktopHandle() = default;

void DesktopHandle::quit() {
  // The quit flow holds the handle while it runs: the state's is this one.
  const SharedState shared = state();
  if (!shared) return;
  if (auto handle = shared->desktop.lock(); handle.get() == this) desktop::quit_app(std::move(handle), shared);
}

}  // namespace nimbrel::app
