/*
 * Gathers handlers from the capture and import areas into one command table, with no logic of its
 * own.
 */
#include "app/commands/capture_commands.h"

#include <utility>

#include "app/capture/capture_save.h"
#include "app/capture/capture_source.h"
#include "app/capture/text_rules.h"
#include "app/import/import_run.h"

namespace nimbrel::app::commands {

namespace {
// Registered directly, without wrappers, so a change to a handler's signature reaches its command
// at once.
constexpr CommandRow capture_rows[] = {
    command<&capture::capture_source>("capture_source"),
    command<&capture::capture_save>("capture_save"),
    command<&import_::import_run>("import_run"),
};
}  // namespace

CommandRows capture_command_rows() noexcept { return capture_rows; }

}  // namespace nimbrel::app::commands
