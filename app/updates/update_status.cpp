#include "app/updates/update_status.h"

#include <sys/stat.h>

#include "app/state/app_state.h"
#include "app/updates/install_kind.h"
#include "platform/json/record.h"

namespace nimbrel::app::updates {

namespace {

struct AvailableView {
  std::string version{};
  std::string notes{};
  std::string date{};
};
constexpr auto json_record(json::tag_t<AvailableView>) {
  return json::record("AvailableView", json::required("version", &AvailableView::version),
                      json::required("notes", &AvailableView::notes),
                      json::required("date", &AvailableView::date));
}

struct UpdateStatusView {
  std::string mode{};
  std::string channel{};
  std::string current{};
  std::string install{};
  std::optional<AvailableView> available{};
  std::optional<std::string> source{};
  std::optional<std::vector<std::string>> held_back_by{};
  std::optional<std::string> held_back_version{};
  std::optional<std::string> instruction{};
  std::optional<std::string> ready{};
  std::optional<Installed> whats_new{};
  std::optional<std::string> previous{};
  std::optional<std::string> last_check{};
};
constexpr auto json_record(json::tag_t<UpdateStatusView>) {
  using V = UpdateStatusView;
  return json::record("UpdateStatusView", json::required("mode", &V::mode), json::required("channel", &V::channel),
                      json::required("current", &V::current), json::required("install", &V::install),
                      json::optional("available", &V::available), json::optional("source", &V::source),
                      json::optional("heldBackBy", &V::held_back_by),
                      json::optional("heldBackVersion", &V::held_back_version),
                      json::optional("instruction", &V::instruction), json::optional("ready", &V::ready),
                      json::optional("whatsNew", &V::whats_new), json::optional("previous", &V::previous),
                      json::optional("lastCheck", &V::last_check));
}

}  // namespace

nlohmann::json update_status_json(AppState& state, std::string_view running, std::string_view kind) {
  const Prefs prefs = state.prefs();
  const UpdateState& update = prefs.update_state;
  UpdateStatusView view{.mode = std::string(update_mode_names[static_cast<std::size_t>(prefs.updates.mode)]),
                        .channel = prefs.updates.channel == Channel::testing ? "testing" : "stable",
                        .current = std::string(running),
                        .install = std::string(kind)};
  if (const std::optional<Offer>& shown = update.compatible ? update.compatible : update.held_back) {
    view.available = AvailableView{shown->release.version, shown->release.notes, shown->release.date};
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
    struct stat info {};
    if (::stat(update.previous->file.c_str(), &info) == 0) view.previous = update.previous->version;
  }
  view.last_check = update.last_check;
  // Plain strings and lists: nothing here can fail to be written.
  return *json::to_value(view);
}

}  // namespace nimbrel::app::updates
