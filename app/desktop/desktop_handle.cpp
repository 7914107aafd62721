#include "app/desktop/desktop_handle.h"

namespace nimbrel::app {

// Here, so that the class's virtual table is made once.
DesktopHandle::~DesktopHandle() = default;

}  // namespace nimbrel::app
