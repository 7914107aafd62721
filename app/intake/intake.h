#pragma once
// Intake: nimbrel:// links and files handed to the program become front-end events, held
// back until the front end has loaded. Neither ever fails where the user would see it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/state/app_state.h"
#include "app/startup/state_construction.h"
#include "app/shell/ui_event.h"

namespace nimbrel::app::intake {

void announce_ui_event(AppState& state, const UiEvent& event);

// A known target sends "deeplink", and nimbrel://capture with a url or text also "capture".
void handle_deep_link(AppState& state, std::string_view link);

// The largest file taken in: the most capture reads from one.
inline constexpr std::uint64_t max_intake_bytes = std::uint64_t{256} << 20;

// Copies a regular file into the intake folder as "{ULID}-{name}" (through a temporary name
// renamed into place) and announces it as a file item {kind "file", path, name, mime}. A link,
// a folder, a file over max_intake_bytes (refused from its size, before anything is copied)
// or anything else that cannot be copied is announced as {kind "failed", name, error}, the
// error saying why in words for the user. The name is taken in by intake_name; one too long
// for the folder is shortened on disk (fitted_name), the item keeps it whole.
void copy_to_intake(AppState& state, const std::filesystem::path& path);

// Removes every file in the intake folder of `data_dir` (folders stay): what an earlier run
// left there, which no dialog of this run can still offer. Failures are ignored.
void clear_intake(const std::filesystem::path& data_dir);

// A dropped or captured file's name as it is taken in: control characters, direction controls
// and invisible marks each become "-", so that no name reads as another ("holiday\u202Egnp.exe")
// for any member the file is synced to. A joiner between two letters of other scripts than
// ASCII, or inside an emoji sequence, is part of how the name is written and stays.
std::string intake_name(std::string_view name);

// `name` in at most `limit` bytes: whole when it fits, else shortened before its extension
// (kept when it leaves room), never inside a UTF-8 sequence.
std::string fitted_name(std::string_view name, std::size_t limit);

}  // namespace nimbrel::app::intake

namespace nimbrel::app::intake {

// One worker thread that runs what the shell hands over, in the order handed over, so that a
// large copy never blocks the GTK thread and a link sent after a file arrives after it.
class IntakeQueue {
 public:
  IntakeQueue();
  ~IntakeQueue();  // runs what is queued, then ends the worker
  IntakeQueue(const IntakeQueue&) = delete;
  IntakeQueue& operator=(const IntakeQueue&) = delete;
  void post(std::function<void()> job);
  void wait_idle();  // until everything posted so far has run

 private:
  struct Inner;
  std::unique_ptr<Inner> inner_;
};

// The desktop's two intake steps; both run through `queue`. The first job of a run clears the
// intake folder first, so that copies of an earlier run go before this run adds any. Only a
// desktop run takes things in this way: a headless run beside it never clears the copies
// the desktop's dialogs hold.
struct IntakeHooks {
  std::shared_ptr<IntakeQueue> queue;
  std::function<void(SharedState, std::string link)> handle_deep_link;
  std::function<void(SharedState, std::string path)> copy_to_intake;
};
IntakeHooks intake_hooks();

}  // namespace nimbrel::app::intake
