/*
 * Converts the update settings and the recorded update state to JSON, from the small records up to
 * UpdateState, whose overload calls the others for its nested parts. Records that hold a file path
 * return a Result, because a path may not be valid text, and that failure is passed up through the
 * state. Ordered objects keep the keys in the order of assignment, so reordering the lines
 * reorders the output.
 */
#include "app/update_state.h"

#include "platform/unicode/utf8.h"

namespace nimbrel::app {
namespace {

// File names on Linux are arbitrary bytes, but JSON strings must be UTF-8 and the JSON library
// throws by default when it serialises invalid ones. Checking here turns that into an ordinary
// error.
Result<std::string, json::Error> path_text(const std::filesystem::path& path) {
  if (!unicode::is_valid_utf8(path.native())) {
    return fail(json::Error{"path contains invalid UTF-8 characters"});
  }
  return path.native();
}

}  // namespace

nlohmann::ordered_json to_json_value(const UpdatePrefs& prefs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["mode"] = json::enum_name(prefs.mode);
  out["channel"] = json::enum_name(prefs.channel);
  return out;
}

nlohmann::ordered_json to_json_value(const MinRelease& release) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["min"] = release.min;
  return out;
}

nlohmann::ordered_json to_json_value(const AppTarget& target) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["target"] = target.target;
  out["size"] = target.size;
  out["sha256"] = target.sha256;
  out["signature"] = target.signature;
  return out;
}

// No path is involved at any depth, so this conversion needs no Result. A release without targets
// still gets an empty array, so readers find the key in either case.
nlohmann::ordered_json to_json_value(const AppRelease& release) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = release.version;
  out["channel"] = json::enum_name(release.channel);
  out["date"] = release.date;
  out["notes"] = release.notes;
  out["appSupportsServers"] = to_json_value(release.app_supports_servers);
  nlohmann::ordered_json targets = nlohmann::ordered_json::array();
  for (const auto& target : release.targets) targets.push_back(to_json_value(target));
  out["targets"] = std::move(targets);
  return out;
}

nlohmann::ordered_json to_json_value(const Offer& offer) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["release"] = to_json_value(offer.release);
  out["source"] = offer.source;
  return out;
}

nlohmann::ordered_json to_json_value(const Installed& installed) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["from"] = installed.from;
  out["version"] = installed.version;
  out["notes"] = installed.notes;
  return out;
}

// The path is converted before the object is built, so a bad one yields an error and no
// half-filled object.
Result<nlohmann::ordered_json, json::Error> to_json_value(const Pending& pending) {
  auto file = path_text(pending.file);
  if (!file) return fail(file.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = pending.version;
  out["target"] = pending.target;
  // The text is moved out of the Result, which is not read again afterwards.
  out["file"] = std::move(*file);
  out["signature"] = pending.signature;
  out["notes"] = pending.notes;
  out["source"] = pending.source;
  out["relaunch"] = pending.relaunch;
  return out;
}

Result<nlohmann::ordered_json, json::Error> to_json_value(const Previous& previous) {
  auto file = path_text(previous.file);
  if (!file) return fail(file.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = previous.version;
  out["file"] = std::move(*file);
  return out;
}

// Optional parts that are empty leave their key out instead of writing null, so a reader must
// treat a missing key as "none". An UpdateState with none of these parts set becomes an empty
// object.
Result<nlohmann::ordered_json, json::Error> to_json_value(const UpdateState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (state.last_check) out["lastCheck"] = *state.last_check;
  if (state.compatible) out["compatible"] = to_json_value(*state.compatible);
  if (state.held_back) out["heldBack"] = to_json_value(*state.held_back);
  // Emptiness stands for absence here, and the test does not depend on whether a held-back release
  // is present.
  if (!state.held_back_by.empty()) out["heldBackBy"] = state.held_back_by;
  if (state.announced) out["announced"] = *state.announced;
  if (state.pending) {
    auto pending = to_json_value(*state.pending);
    // One unreadable path fails the conversion of the whole state; the caller never gets a state
    // that silently lacks its pending update.
    if (!pending) return fail(pending.error());
    out["pending"] = std::move(*pending);
  }
  if (state.installed) out["installed"] = to_json_value(*state.installed);
  if (state.previous) {
    auto previous = to_json_value(*state.previous);
    if (!previous) return fail(previous.error());
    out["previous"] = std::move(*previous);
  }
  return out;
}

}  // namespace nimbrel::app
