#pragma once
// The desktop run: the GTK application with its window, tray and single instance.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/desktop_hooks.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::program {

class GtkDesktopHandle;

struct DesktopRunOptions {
  // The areas the desktop hands links, files and sync control to.
  app::desktop::DesktopHooks hooks;
  // What building the state needs, with desktop_blocking_pool() as its `blocking`.
  app::StartupServices startup;
  // Main thread, once the set-up has succeeded.
  std::function<void(GtkDesktopHandle&)> after_setup;
  // Where to say that this start is up, when an older program watches it (first_start.h).
  std::optional<int> started_channel;
};

// The desktop run's blocking pool, made at the first call and never destroyed.
std::shared_ptr<runtime::BlockingPool> desktop_blocking_pool();

// Runs the application until it ends and answers its exit status; restart_exit_code asks
// for the program to be started anew. A second start hands its command line to the first
// and answers 0.
int run_desktop_loop(int argc, char** argv, DesktopRunOptions options);

// After the run ended with an update installed (restart or not): starts the new image with
// `arguments` (the image first) and waits for it to come up. Answers this process's exit
// code when there is nothing more to do: 0 once it came up, 1 when it did not and the kept
// copy could not be put back. None when this process is to go on as it would without a watch
// (to start the image, put back or confirmed, on a restart): nothing was on record, or the
// kept copy is back in place. `quiet` sends the new image's output to /dev/null.
std::optional<int> watch_update_start(const app::ProcessEnvironment& environment, std::vector<std::string> arguments,
                                      std::chrono::milliseconds deadline, bool quiet);

// The program's desktop run: run_desktop_loop, then the restart or the end of the process.
[[noreturn]] void run_desktop(int argc, char** argv);

}  // namespace nimbrel::program
