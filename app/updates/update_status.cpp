#include "app/updates/update_status.h"

#include <sys/stat.h>

#include "app/state/app_state.h"
#include "app/updates/install_kind.h"

namespace nimbrel::app::updates {

nlohmann::json update_status_json(AppState& state, std::string_view running, std::string_view kind) {
  const Prefs prefs = state.prefs();
  const UpdateState& update = prefs.update_state;
  nlohmann::json status = nlohmann::json::object();
  status["mode"] = update_mode_names[static_cast<std::size_t>(prefs.updates.mode)];
  status["channel"] = prefs.updates.channel == Channel::testing ? "testing" : "stable";
  status["current"] = running;
  status["install"] = kind;
  const std::optional<Offer>& shown = update.compatible ? update.compatible : update.held_back;
  if (shown) {
    status["available"] = {{"version", shown->release.version},
                           {"notes", shown->release.notes},
                           {"date", shown->release.date}};
    status["source"] = shown->source;
  }
  if (!update.held_back_by.empty()) {
    status["heldBackBy"] = update.held_back_by;
    if (update.held_back) status["heldBackVersion"] = update.held_back->release.version;
  }
  if (auto instruction = install_instruction(kind)) status["instruction"] = *instruction;
  if (update.pending) status["ready"] = update.pending->version;
  if (update.installed && update.installed->version == running) {
    status["whatsNew"] = {{"version", update.installed->version},
                          {"notes", update.installed->notes},
                          {"from", update.installed->from}};
  }
  if (update.previous) {
    struct stat info {};
    if (::stat(update.previous->file.c_str(), &info) == 0) status["previous"] = update.previous->version;
  }
  if (update.last_check) status["lastCheck"] = *update.last_check;
  return status;
}

}  // namespace nimbrel::app::updates
