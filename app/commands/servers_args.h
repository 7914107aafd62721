/*
 * Defines what the server commands accept, one struct per argument shape, each with a record that
 * maps it to JSON keys. A missing required key makes decoding fail before a handler runs; an
 * absent optional one arrives as an empty optional. The records check shape only, so whether a
 * text is a usable link, URL or id is for later code to decide.
 */
#pragma once
// The argument records of the commands that join, leave and inspect servers.
#include <optional>
#include <string>

#include "platform/json/record.h"

namespace nimbrel::app::commands::servers_args {

struct EnrollArgs {
  std::string link;  // enrollment or invite link
  // Optional because the record cannot tell which kind of link it holds: an enrolment link without
  // a name still decodes, and the need for one has to be enforced after that.
  std::optional<std::string> username;  // an enrollment link needs one
  std::optional<std::string> profile;

  friend bool operator==(const EnrollArgs&, const EnrollArgs&) = default;
};
// The order of the fields is also their order in the array form, [link, username, profile], so
// moving one changes what positional callers send.
constexpr auto json_record(json::tag_t<EnrollArgs>) {
  return json::record("EnrollArgs", json::required("link", &EnrollArgs::link).describe("The enrolment or invitation link the server gave"),
                      json::optional("username", &EnrollArgs::username).describe("The user name to enrol as; an enrolment link needs one"),
                      json::optional("profile", &EnrollArgs::profile).describe("The id of the profile that joins; absent: the main identity"));
}

struct LoginArgs {
  std::string url;
  std::optional<std::string> profile;  // none: the account enrolled on that server

  friend bool operator==(const LoginArgs&, const LoginArgs&) = default;
};
constexpr auto json_record(json::tag_t<LoginArgs>) {
  return json::record("LoginArgs", json::required("url", &LoginArgs::url).describe("The server's URL"),
                      json::optional("profile", &LoginArgs::profile).describe("The id of the profile to log in as; absent: the account enrolled on that server"));
}

// Differs from `ServerArgs` in its key: {"url": …} here, {"server": …} there. An object written
// for one does not decode as the other.
struct UrlArgs {
  std::string url;

  friend bool operator==(const UrlArgs&, const UrlArgs&) = default;
};
constexpr auto json_record(json::tag_t<UrlArgs>) {
  return json::record("UrlArgs", json::required("url", &UrlArgs::url).describe("The server's URL"));
}

// Any text decodes, an enrolment link included; the record does not look at the link's form.
struct LinkArgs {
  std::string link;

  friend bool operator==(const LinkArgs&, const LinkArgs&) = default;
};
constexpr auto json_record(json::tag_t<LinkArgs>) {
  return json::record("LinkArgs", json::required("link", &LinkArgs::link).describe("The invitation link"));
}

struct ServerArgs {
  std::string server;

  friend bool operator==(const ServerArgs&, const ServerArgs&) = default;
};
constexpr auto json_record(json::tag_t<ServerArgs>) {
  return json::record("ServerArgs", json::required("server", &ServerArgs::server).describe("The server's URL, as servers_list gives it"));
}

// Both parts are required, so a device is always named together with its server; as an array it is
// [server, device].
struct DeviceArgs {
  std::string server;
  std::string device;

  friend bool operator==(const DeviceArgs&, const DeviceArgs&) = default;
};
constexpr auto json_record(json::tag_t<DeviceArgs>) {
  return json::record("DeviceArgs", json::required("server", &DeviceArgs::server).describe("The server's URL, as servers_list gives it"),
                      json::required("device", &DeviceArgs::device).describe("The device's id"));
}

// No field is required, so `{}` and `[]` both decode.
struct TunnelArgs {
  // An empty text is a given value, not the same as none, and so does not select every server.
  std::optional<std::string> server;  // none: every enrolled server

  friend bool operator==(const TunnelArgs&, const TunnelArgs&) = default;
};
constexpr auto json_record(json::tag_t<TunnelArgs>) {
  return json::record("TunnelArgs", json::optional("server", &TunnelArgs::server).describe("The server's URL; absent: every enrolled server"));
}

}  // namespace nimbrel::app::commands::servers_args
