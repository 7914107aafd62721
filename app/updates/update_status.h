#pragma once
// The settings page's view of updates, built from one copy of the settings and the running
// program. It only reads: no state changes, no file is written, no request is sent.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/settings/update_state.h"
#include "platform/json/record.h"

namespace nimbrel::app {
class AppState;
}

namespace nimbrel::app::updates {

// A release offered by a server.
struct AvailableUpdate {
  std::string version{};
  std::string notes{};
  std::string date{};
};
constexpr auto json_record(json::tag_t<AvailableUpdate>) {
  return json::record("AvailableUpdate", json::required("version", &AvailableUpdate::version).describe("The release's version"),
                      json::required("notes", &AvailableUpdate::notes).describe("Its release notes"),
                      json::required("date", &AvailableUpdate::date).describe("Its release date, as the server gives it"));
}

struct UpdateStatus {
  std::string mode{};
  std::string channel{};
  std::string current{};
  std::string install{};
  std::optional<AvailableUpdate> available{};
  std::optional<std::string> source{};
  std::optional<std::vector<std::string>> held_back_by{};
  std::optional<std::string> held_back_version{};
  std::optional<std::string> instruction{};
  std::optional<std::string> ready{};
  std::optional<Installed> whats_new{};
  std::optional<std::string> previous{};
  std::optional<std::string> not_started{};
  std::optional<std::string> last_check{};
};
inline constexpr std::string_view update_mode_texts[] = {"off", "ask", "auto"};
inline constexpr std::string_view update_channel_texts[] = {"stable", "testing"};
constexpr auto json_record(json::tag_t<UpdateStatus>) {
  using V = UpdateStatus;
  return json::record(
      "UpdateStatus", json::required("mode", &V::mode).one_of(update_mode_texts).describe("How updates are handled"),
      json::required("channel", &V::channel).one_of(update_channel_texts).describe("Which releases are offered"),
      json::required("current", &V::current).describe("The running version"),
      json::required("install", &V::install).describe("How this copy was installed: \"updater\" (it updates itself), \"apt\", \"msi\", \"store\" or \"manual\""),
      json::optional("available", &V::available)
          .describe("The newest release for this device (else the one held back); absent when none is known"),
      json::optional("source", &V::source).describe("The server that offered it; absent with no release"),
      json::optional("heldBackBy", &V::held_back_by).describe("The servers that hold the newest release back; absent when none does"),
      json::optional("heldBackVersion", &V::held_back_version).describe("The release they hold back; absent when none"),
      json::optional("instruction", &V::instruction)
          .describe("How to update a copy that does not update itself; absent when it does"),
      json::optional("ready", &V::ready).describe("The version downloaded and waiting to be put in place at quit; absent when none"),
      json::optional("whatsNew", &V::whats_new).describe("The update installed at this start; absent otherwise"),
      json::optional("previous", &V::previous).describe("The version kept for going back; absent when none is kept"),
      json::optional("notStarted", &V::not_started)
          .describe("The update that could not start, after which this version was put back: what to tell the person; absent otherwise"),
      json::optional("lastCheck", &V::last_check).describe("When the servers were last asked (RFC 3339, UTC); absent before the first"));
}

// channel, current, install and mode always; available and source for the compatible (else
// the held-back) release; heldBackBy and heldBackVersion while a server holds one back;
// instruction for a copy that does not update itself; ready, whatsNew, previous (while its
// kept file exists), notStarted (while the version put back runs) and lastCheck as recorded. Keys in ascending byte order.
UpdateStatus update_status(AppState& state, std::string_view running, std::string_view kind);
// The same as JSON.
nlohmann::json update_status_json(AppState& state, std::string_view running, std::string_view kind);

}  // namespace nimbrel::app::updates
