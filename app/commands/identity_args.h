#pragma once
// The argument records of the identity commands: creating and restoring the identity,
// linking a further device to it, and approving a browser sign-in by QR code.
#include <optional>
#include <string>

#include "platform/json/record.h"

namespace nimbrel::app::commands::identity_args {

struct CreateArgs {
  std::string device_name;
  std::optional<std::string> profile_name;  // the profile created with the identity

  friend bool operator==(const CreateArgs&, const CreateArgs&) = default;
};
constexpr auto json_record(json::tag_t<CreateArgs>) {
  return json::record("CreateArgs", json::required("deviceName", &CreateArgs::device_name).describe("This device's name, as other devices will show it"),
                      json::optional("profileName", &CreateArgs::profile_name).describe("The name of the profile created with the identity (no spaces, @ or /, at most 64 characters); absent: no name"));
}

struct RestoreArgs {
  std::string phrase;  // the 24-word recovery phrase
  std::string device_name;
  std::optional<std::string> server;  // where the account list may be read
  bool keep_anyway = false;  // go on when no account list is found

  friend bool operator==(const RestoreArgs&, const RestoreArgs&) = default;
};
constexpr auto json_record(json::tag_t<RestoreArgs>) {
  return json::record("RestoreArgs", json::required("phrase", &RestoreArgs::phrase).describe("The 24-word recovery phrase"),
                      json::required("deviceName", &RestoreArgs::device_name).describe("This device's name, as other devices will show it"),
                      json::optional("server", &RestoreArgs::server).describe("A server URL where the account list may be read; absent: none is read"),
                      json::defaulted("keepAnyway", &RestoreArgs::keep_anyway).describe("Go on when no account list is found; absent: false"));
}

struct LinkStartArgs {
  std::string server;

  friend bool operator==(const LinkStartArgs&, const LinkStartArgs&) = default;
};
constexpr auto json_record(json::tag_t<LinkStartArgs>) {
  return json::record("LinkStartArgs", json::required("server", &LinkStartArgs::server).describe("The URL of the server through which the new device is linked"));
}

struct CodeArgs {
  std::string code;  // as device_link_start answered it

  friend bool operator==(const CodeArgs&, const CodeArgs&) = default;
};
constexpr auto json_record(json::tag_t<CodeArgs>) {
  return json::record("CodeArgs", json::required("code", &CodeArgs::code).describe("The code device_link_start answered"));
}

struct LinkApproveArgs {
  std::string code;
  std::string fingerprint;  // what the new device shows

  friend bool operator==(const LinkApproveArgs&, const LinkApproveArgs&) = default;
};
constexpr auto json_record(json::tag_t<LinkApproveArgs>) {
  return json::record("LinkApproveArgs", json::required("code", &LinkApproveArgs::code).describe("The code device_link_start answered"),
                      json::required("fingerprint", &LinkApproveArgs::fingerprint).describe("The fingerprint the new device shows"));
}

struct LinkScanArgs {
  std::string payload;  // the scanned device-link QR text
  std::string device_name;
  std::optional<std::string> profile;  // a profile id of this device

  friend bool operator==(const LinkScanArgs&, const LinkScanArgs&) = default;
};
constexpr auto json_record(json::tag_t<LinkScanArgs>) {
  return json::record("LinkScanArgs", json::required("payload", &LinkScanArgs::payload).describe("The text of the scanned device-link QR code"),
                      json::required("deviceName", &LinkScanArgs::device_name).describe("This device's name, as other devices will show it"),
                      json::optional("profile", &LinkScanArgs::profile).describe("The id of a profile of this device to link; absent: the main identity"));
}

struct QrArgs {
  std::string payload;  // the scanned browser sign-in QR text

  friend bool operator==(const QrArgs&, const QrArgs&) = default;
};
constexpr auto json_record(json::tag_t<QrArgs>) {
  return json::record("QrArgs", json::required("payload", &QrArgs::payload).describe("The text of the scanned browser sign-in QR code"));
}

}  // namespace nimbrel::app::commands::identity_args
