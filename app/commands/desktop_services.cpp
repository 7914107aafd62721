/*
 * Keeps one process-wide pointer to the desktop services behind a mutex, and writes whole lines to
 * stdout and stderr under each stream's own lock.
 */
#include "app/commands/desktop_services.h"

#include <cstdio>
#include <mutex>

namespace nimbrel::app::commands {
namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<DesktopServices> services;
};

Slot& slot() {
  static Slot instance;
  return instance;
}

}  // namespace

// Hands out a shared_ptr of the caller's own, so the services it got stay alive even if others are
// stored meanwhile; null until the first store.
std::shared_ptr<DesktopServices> desktop_services() {
  std::lock_guard lock(slot().mutex);
  return slot().services;
}

void store_desktop_services(std::shared_ptr<DesktopServices> services) {
  std::lock_guard lock(slot().mutex);
  slot().services = std::move(services);
}

void print_line(std::string_view text) {
  // The stream's own lock is the one the event sink takes for its lines.
  ::flockfile(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  ::funlockfile(stdout);
}

void print_error_line(std::string_view text) {
  ::flockfile(stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  ::funlockfile(stderr);
}

}  // namespace nimbrel::app::commands
