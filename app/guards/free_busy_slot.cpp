/*
 * Keeps one process-wide free/busy publishing function behind a mutex; readers get a copy, so the
 * lock is released before anyone runs it.
 */
#include "app/guards/free_busy_slot.h"

#include <mutex>

namespace nimbrel::app {
namespace {

struct Slot {
  std::mutex mutex;
  PublishFreeBusy publish;
};

// The function-local static is built on first use, and C++ makes that safe when several threads
// arrive at once.
Slot& slot() {
  static Slot instance;
  return instance;
}

}  // namespace

PublishFreeBusy publish_free_busy_slot() {
  std::lock_guard lock(slot().mutex);
  return slot().publish;
}

void set_publish_free_busy(PublishFreeBusy publish) {
  std::lock_guard lock(slot().mutex);
  slot().publish = std::move(publish);
}

}  // namespace nimbrel::app
