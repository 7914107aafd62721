/*
 * Condenses the saved update state into the settings page's fields. update_status fills them from
 * one prefs() result, and update_status_json converts that same view, so both forms agree. A field
 * whose condition fails stays an unset optional.
 */
#include "app/updates/update_status.h"

#include <sys/stat.h>

#include "app/state/app_state.h"
#include "app/updates/first_start.h"
#include "app/updates/install_kind.h"
#include "platform/json/record.h"

namespace nimbrel::app::updates {

UpdateStatus update_status(AppState& state, std::string_view running, std::string_view kind) {
  const Prefs prefs = state.prefs();
  const UpdateState& update = prefs.update_state;
  // The mode's numeric value is the index, so update_mode_names must keep the enumerators' order.
  UpdateStatus view{.mode = std::string(update_mode_names[static_cast<std::size_t>(prefs.updates.mode)]),
                        .channel = prefs.updates.channel == Channel::testing ? "testing" : "stable",
                        .current = std::string(running),
                        .install = std::string(kind)};
  // With 2.0 compatible and 2.1 held back, 2.0 is shown here and 2.1 appears only as
  // held_back_version below.
  if (const std::optional<Offer>& shown = update.compatible ? update.compatible : update.held_back) {
    view.available = AvailableUpdate{shown->release.version, shown->release.notes, shown->release.date};
    view.source = shown->source;
  }
  if (!update.held_back_by.empty()) {
    view.held_back_by = update.held_back_by;
    if (update.held_back) view.held_back_version = update.held_back->release.version;
  }
  if (auto instruction = install_instruction(kind)) view.instruction = std::string(*instruction);
  if (update.pending) view.ready = update.pending->version;
  if (update.installed && update.installed->version == running) view.whats_new = *update.installed;
  if (update.previous) {
    // Any stat failure, not just a missing file, leaves the previous version out.
    struct stat info {};
    if (::stat(update.previous->file.c_str(), &info) == 0) view.previous = update.previous->version;
  }
  // Matched on the version updated from, since that one runs again after a failed start.
  if (update.not_started && update.not_started->from == running) view.not_started = not_started_text(*update.not_started);
  view.last_check = update.last_check;
  return view;
}

nlohmann::json update_status_json(AppState& state, std::string_view running, std::string_view kind) {
  // Plain strings and lists: nothing here can fail to be written.
  return *json::to_value(update_status(state, running, kind));
}

}  // namespace nimbrel::app::updates
