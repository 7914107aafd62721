#pragma once
// The identity commands: identity_status, identity_create, identity_phrase, identity_restore,
// and qr_login_approve, which signs a browser's QR sign-in with this device's key on that
// server. The device-link commands are in device_link_commands.h; the rows of both are here.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/identity_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

struct IdentityStatus {
  std::optional<std::string> device_name;
  bool exists = false;
};
constexpr auto json_record(json::tag_t<IdentityStatus>) {
  return json::record("IdentityStatus",
                      json::optional("deviceName", &IdentityStatus::device_name)
                          .describe("This device's name; absent while there is no identity"),
                      json::required("exists", &IdentityStatus::exists).describe("Whether this device holds an identity"));
}

struct NewIdentity {
  std::string phrase;
  nlohmann::json profile;
};
constexpr auto json_record(json::tag_t<NewIdentity>) {
  return json::record("NewIdentity",
                      json::required("phrase", &NewIdentity::phrase)
                          .describe("The 24-word recovery phrase: keep it, it is the only way back"),
                      json::required("profile", &NewIdentity::profile)
                          .describe("The main profile made with the identity, as profile_list lists it"));
}

struct RecoveryPhrase {
  std::string phrase;
};
constexpr auto json_record(json::tag_t<RecoveryPhrase>) {
  return json::record("RecoveryPhrase",
                      json::required("phrase", &RecoveryPhrase::phrase).describe("The main identity's 24 words"));
}

struct QrLoginApproval {
  std::string server;
};
constexpr auto json_record(json::tag_t<QrLoginApproval>) {
  return json::record("QrLoginApproval", json::required("server", &QrLoginApproval::server)
                                             .describe("The server whose browser sign-in was approved (its URL, normalised)"));
}

// {exists} and, with an identity, {deviceName}.
asio::awaitable<Result<IdentityStatus, ShellError>> identity_status(SharedState state);
// A new main seed, the device name and the first main profile. conflict "this device already
// holds an identity"; the profile-name refusal comes before anything is stored.
asio::awaitable<Result<NewIdentity, ShellError>> identity_create(SharedState state, identity_args::CreateArgs args);
// The main seed's phrase; not_found "no identity on this device", internal "seed size".
asio::awaitable<Result<RecoveryPhrase, ShellError>> identity_phrase(SharedState state);
// Reads the phrase first, then restores the identity and its account list. The answer is the
// account list's restore (app/profiles), whose shape depends on whether a list was found.
asio::awaitable<Result<nlohmann::json, ShellError>> identity_restore(SharedState state,
                                                                     identity_args::RestoreArgs args);
// bad_request "not a sign-in QR"; not_found "this device is not enrolled on {server}".
asio::awaitable<Result<QrLoginApproval, ShellError>> qr_login_approve(SharedState state, identity_args::QrArgs args);

CommandRows identity_command_rows() noexcept;

}  // namespace nimbrel::app::commands
