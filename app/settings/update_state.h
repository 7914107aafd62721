#pragma once
// Self-update records of prefs.json: the user's update preferences and what the update code
// carries from one run to the next. AppRelease, MinRelease and AppTarget are also the shapes
// in which servers describe releases, read with the same declarations.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/json/error.h"
#include "platform/json/record.h"
#include "platform/json/variant.h"

namespace nimbrel::app {

enum class UpdateMode : std::uint8_t { off, ask, automatic };
inline constexpr std::array<std::string_view, 3> update_mode_names{"off", "ask", "auto"};
constexpr auto json_enum(json::tag_t<UpdateMode>) {
  return json::enumeration<UpdateMode>(update_mode_names);
}

enum class Channel : std::uint8_t { stable, testing };
inline constexpr std::array<std::string_view, 2> channel_names{"stable", "testing"};
constexpr auto json_enum(json::tag_t<Channel>) { return json::enumeration<Channel>(channel_names); }

struct UpdatePrefs {
  UpdateMode mode = UpdateMode::ask;
  Channel channel = Channel::stable;

  friend bool operator==(const UpdatePrefs&, const UpdatePrefs&) = default;
};
constexpr auto json_record(json::tag_t<UpdatePrefs>) {
  return json::record("UpdatePrefs", json::defaulted("mode", &UpdatePrefs::mode),
                      json::defaulted("channel", &UpdatePrefs::channel));
}

struct MinRelease {
  std::string min;

  friend bool operator==(const MinRelease&, const MinRelease&) = default;
};
constexpr auto json_record(json::tag_t<MinRelease>) {
  return json::record("MinRelease", json::required("min", &MinRelease::min));
}

// One downloadable build; this build's `target` is build_platform_target.
struct AppTarget {
  std::string target;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature;

  friend bool operator==(const AppTarget&, const AppTarget&) = default;
};
constexpr auto json_record(json::tag_t<AppTarget>) {
  return json::record("AppTarget", json::required("target", &AppTarget::target),
                      json::required("size", &AppTarget::size),
                      json::required("sha256", &AppTarget::sha256),
                      json::required("signature", &AppTarget::signature));
}

struct AppRelease {
  std::string version;
  Channel channel = Channel::stable;
  std::string date;  // as the server wrote it
  std::string notes;
  MinRelease app_supports_servers;
  std::vector<AppTarget> targets;

  friend bool operator==(const AppRelease&, const AppRelease&) = default;
};
constexpr auto json_record(json::tag_t<AppRelease>) {
  return json::record("AppRelease", json::required("version", &AppRelease::version),
                      json::required("channel", &AppRelease::channel),
                      json::required("date", &AppRelease::date),
                      json::defaulted("notes", &AppRelease::notes),
                      json::required("appSupportsServers", &AppRelease::app_supports_servers),
                      json::required("targets", &AppRelease::targets));
}

// A release and the server that offered it.
struct Offer {
  AppRelease release;
  std::string source;

  friend bool operator==(const Offer&, const Offer&) = default;
};
constexpr auto json_record(json::tag_t<Offer>) {
  return json::record("Offer", json::required("release", &Offer::release),
                      json::required("source", &Offer::source));
}

// Any JSON string taken as a path. A path that is not UTF-8 cannot be written:
// "path contains invalid UTF-8 characters".
struct PathFromText {
  Result<std::filesystem::path, std::string> operator()(std::string text) const {
    return std::filesystem::path(std::move(text));
  }
  Result<std::string, std::string> format(const std::filesystem::path& path) const;
};
inline constexpr auto as_path = json::string_then(PathFromText{}, "path string");

// A downloaded and verified update waiting to be installed.
struct Pending {
  std::string version;
  std::string target;
  std::filesystem::path file;
  std::string signature;  // checked again before installing
  std::string notes;
  std::string source;
  bool relaunch = false;

  friend bool operator==(const Pending&, const Pending&) = default;
};
constexpr auto json_record(json::tag_t<Pending>) {
  return json::record("Pending", json::required("version", &Pending::version),
                      json::required("target", &Pending::target),
                      json::required("file", &Pending::file, as_path),
                      json::required("signature", &Pending::signature),
                      json::required("notes", &Pending::notes),
                      json::required("source", &Pending::source),
                      json::defaulted("relaunch", &Pending::relaunch));
}

// The update installed at the last start.
struct Installed {
  std::string from;
  std::string version;
  std::string notes;

  friend bool operator==(const Installed&, const Installed&) = default;
};
constexpr auto json_record(json::tag_t<Installed>) {
  return json::record("Installed", json::required("from", &Installed::from).describe("The version updated from"),
                      json::required("version", &Installed::version).describe("The version installed"),
                      json::required("notes", &Installed::notes).describe("Its release notes"));
}

// The version kept on this device for going back.
struct Previous {
  std::string version;
  std::filesystem::path file;

  friend bool operator==(const Previous&, const Previous&) = default;
};
constexpr auto json_record(json::tag_t<Previous>) {
  return json::record("Previous", json::required("version", &Previous::version),
                      json::required("file", &Previous::file, as_path));
}

// An installed update and the version it replaced: while its first start has not been seen
// up (`firstStart`), and once it could not start and the replaced version was put back
// (`notStarted`).
struct UpdateSwap {
  std::string version;
  std::string from;

  friend bool operator==(const UpdateSwap&, const UpdateSwap&) = default;
};
constexpr auto json_record(json::tag_t<UpdateSwap>) {
  return json::record("UpdateSwap", json::required("version", &UpdateSwap::version).describe("The version installed"),
                      json::required("from", &UpdateSwap::from).describe("The version it replaced"));
}

// Left out of prefs.json while nothing is recorded (the default state).
struct UpdateState {
  std::optional<std::string> last_check;  // RFC 3339 in UTC, offset written "+00:00"
  std::optional<Offer> compatible;
  std::optional<Offer> held_back;
  std::vector<std::string> held_back_by;
  std::optional<std::string> announced;
  std::optional<Pending> pending;
  std::optional<Installed> installed;
  std::optional<Previous> previous;
  std::optional<UpdateSwap> first_start;
  std::optional<UpdateSwap> not_started;
  std::vector<std::string> refused;  // versions that could not start: never offered again

  friend bool operator==(const UpdateState&, const UpdateState&) = default;
};
constexpr auto json_record(json::tag_t<UpdateState>) {
  return json::record("UpdateState", json::optional("lastCheck", &UpdateState::last_check),
                      json::optional("compatible", &UpdateState::compatible),
                      json::optional("heldBack", &UpdateState::held_back),
                      json::defaulted("heldBackBy", &UpdateState::held_back_by).omit_if_default(),
                      json::optional("announced", &UpdateState::announced),
                      json::optional("pending", &UpdateState::pending),
                      json::optional("installed", &UpdateState::installed),
                      json::optional("previous", &UpdateState::previous),
                      json::optional("firstStart", &UpdateState::first_start),
                      json::optional("notStarted", &UpdateState::not_started),
                      json::defaulted("refused", &UpdateState::refused).omit_if_default());
}

}  // namespace nimbrel::app
