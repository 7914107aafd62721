#pragma once
// The desktop run: the GTK application with its window, tray and single instance.
#include <functional>
#include <memory>
#include <string>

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
};

// The desktop run's blocking pool, made at the first call and never destroyed.
std::shared_ptr<runtime::BlockingPool> desktop_blocking_pool();

// Runs the application until it ends and answers its exit status; restart_exit_code asks
// for the program to be started anew. A second start hands its command line to the first
// and answers 0.
int run_desktop_loop(int argc, char** argv, DesktopRunOptions options);

// The program's desktop run: run_desktop_loop, then the restart or the end of the process.
[[noreturn]] void run_desktop(int argc, char** argv);

}  // namespace nimbrel::program
