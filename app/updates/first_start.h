#pragma once
// The first start of an installed update, watched by the program it replaced. The install at
// quit records the start to come (`firstStart`) with the kept copy, before the image is
// swapped. The old program then starts the new image with the write end of a pipe named in
// NIMBREL_STARTED_FD and waits for the line "up" within a deadline; the new program writes
// it once its state is built, after confirming the start on record. An image that exits
// first or stays silent is killed with its process group, the kept copy is put back in its
// place, and its version is refused from then on: never offered again, and shown as the
// update that could not start.
//
// Each step writes either prefs.json whole or the image whole (file_swap.h), the record of
// a step before the step, so that a kill at any moment leaves a state that the next start of
// either version settles: a start of the recorded version confirms it, a start of the
// replaced version forgets a swap that never completed.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors/shell_error.h"
#include "app/settings/update_state.h"
#include "app/state/process_environment.h"
#include "platform/base/result.h"

namespace nimbrel::app {
class AppState;
}

namespace nimbrel::app::updates {

inline constexpr std::string_view started_fd_variable = "NIMBREL_STARTED_FD";
// How long a new image has to come up, a window's start on a busy machine included.
inline constexpr std::chrono::seconds first_start_deadline{90};

// The descriptor NIMBREL_STARTED_FD names, taken out of the process: only a pipe is taken,
// it is closed on exec, and the variable is removed, so that no program started later (the
// restart after the next update among them) writes into whatever file reuses the number.
// Call before any thread starts.
std::optional<int> take_started_channel(const ProcessEnvironment& environment);

// Once the program is up: settles the first start on record (its own version: confirmed;
// another: the swap never completed or was undone, and the records of it go), then writes
// "up" to the channel and closes it. Failures to write the settings are logged only: the
// program is up whatever the disk says.
void announce_started(AppState& state, std::string_view running, std::optional<int> channel);

// The first start on record in `data_dir` of a version other than `running`; none when
// there is none or the settings do not read.
std::optional<UpdateSwap> first_start_on_record(const std::filesystem::path& data_dir, std::string_view running);

enum class StartOutcome { up, exited, silent };

// Starts `argv` (its first element the file) in a process group of its own with the channel
// and waits up to `deadline` for "up". One that exits first or stays silent is killed with
// its group. `quiet`: its standard output goes to /dev/null.
StartOutcome watch_first_start(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                               bool quiet = false);

// After a first start that failed, in a process that holds the data folder: refuses the
// version on record (and forgets the offers of it), puts the kept copy in place of the
// image with the image's mode, then forgets the install. Answers the swap that was undone,
// or none when nothing was on record (the new version confirmed itself meanwhile). Fails
// when there is no image or kept copy to put back, or a step cannot be written: the
// records of the steps done stay, for the next start to settle.
Result<std::optional<UpdateSwap>, ShellError> put_back_after_failed_start(const std::filesystem::path& data_dir,
                                                                          const ProcessEnvironment& environment,
                                                                          std::string_view running);

// "the update to {version} could not start; {from} was put back"
std::string not_started_text(const UpdateSwap& swap);

}  // namespace nimbrel::app::updates
