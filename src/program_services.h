#pragma once
// The one place where the program sets its slots. Both runs (the headless one in main.cpp and
// the desktop one in desktop/desktop_run.cpp) take what program_services() builds, and every
// record keeps what it was built with as a const member: no slot is filled later, none fills
// another, none lives in a process-wide variable.
//
// Adding a subsystem's slot: declare it as a field of the record whose code calls it,
// empty by default (an empty slot is a step that does not exist yet and is skipped):
// - app::StartupServices (app/startup/state_construction.h): steps of building the state, and what
//   the state holds from then on (copy_sync, device_renewal, the environment record main read);
// - app::CopyTaskServices (app/background/copy_tasks.h): what an open copy's tasks start
//   (the dispatch's background slots, the deletion guard's services);
// - app::desktop::DesktopHooks (app/desktop/desktop_hooks.h): what the desktop run reaches;
// then fill it below, in program_services(), and nowhere else. Tests hand their fakes to the
// same records when they build them.
#include <functional>
#include <memory>

#include "app/desktop/desktop_hooks.h"
#include "app/startup/state_construction.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::program {

struct ProgramServices {
  // What building the state needs, with the run's blocking pool.
  app::StartupServices startup;
  // What the desktop run reaches; a headless run leaves it unused.
  app::desktop::DesktopHooks desktop;
  // The headless run's: open every copy before the command, close them after its answer.
  std::function<runtime::asio::awaitable<void>(app::SharedState)> open_all_copies;
  std::function<runtime::asio::awaitable<void>(app::SharedState)> close_all_copies;
  // And stop the in-app tunnels it started, waiting for their tasks.
  std::function<runtime::asio::awaitable<void>(app::SharedState)> stop_app_tunnels;
};

// `environment` is what the program's main read at its start.
ProgramServices program_services(std::shared_ptr<runtime::BlockingPool> blocking, app::ProcessEnvironment environment);

}  // namespace nimbrel::program
