#pragma once
// Restoring an identity from its phrase's seed: find the account list (rendezvous service,
// then the server the user names), store the seed as the main seed or as one profile's seed,
// bring the list's profiles back, log in to their servers, refresh the vault registry and
// record the list. Without a list it answers that a server is needed, or, when asked, keeps
// the seed as the main phrase with a first profile. A failure ends the restore where it
// happens; what was written before stays.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "platform/crypto/bytes.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

struct ListRestoreRequest {
  std::string device_name;
  std::optional<std::string> server;  // searched when the rendezvous service has no list
  bool keep_anyway = false;
};

// What the restore needs of the command layer.
struct ListRestoreSteps {
  // A server URL as the commands normalise it, or their refusal.
  std::function<Result<std::string, ShellError>(std::string_view)> normalize_url;
  // The vault registry refreshed from the servers; its outcome is not used.
  std::function<runtime::asio::awaitable<void>(std::shared_ptr<AppState>)> refresh_vaults;
};

// The answer object: source, needsServer, tried (only when a server is needed), kind (not
// then), profiles, servers, unreachable, vaults.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> restore_account_list(std::shared_ptr<AppState> state,
                                                                                  crypto::ByteView seed,
                                                                                  ListRestoreRequest request,
                                                                                  ListRestoreSteps steps);

// Makes `seed` the main seed ("main-seed"), also when it is already stored (an older
// "identity-seed" is copied so). conflict "this device already holds a different main
// phrase" when another one is stored.
runtime::asio::awaitable<Result<void, ShellError>> store_main_seed(std::shared_ptr<AppState> state,
                                                                   crypto::ByteView seed);

// One account a profile holds.
struct ProfileAccount {
  std::string url{};
  std::string name{};
  std::string username{};
  std::string tag{};
};
constexpr auto json_record(json::tag_t<ProfileAccount>) {
  using V = ProfileAccount;
  return json::record("ProfileAccount", json::required("url", &V::url).describe("The server's URL"),
                      json::required("name", &V::name).describe("The server's name"),
                      json::required("username", &V::username).describe("The account's user name on the server"),
                      json::required("tag", &V::tag).describe("The account's identity tag, else the profile's"));
}

// A profile as the front end lists it.
struct ProfileSummary {
  std::string id{};
  std::optional<std::uint32_t> n{};
  std::string name{};
  std::string tag{};
  PhraseKind phrase = PhraseKind::main;
  std::vector<ProfileAccount> servers{};
};
constexpr auto json_record(json::tag_t<ProfileSummary>) {
  using V = ProfileSummary;
  return json::record(
      "ProfileSummary", json::required("id", &V::id).describe("The profile's id"),
      json::optional("n", &V::n).describe("Its number under the main phrase; absent for a phrase of its own"),
      json::required("name", &V::name).describe("The profile's name"),
      json::required("tag", &V::tag).describe("The tag of the profile's identity key"),
      json::required("phrase", &V::phrase)
          .describe("\"main\": its identity comes from the main recovery phrase; \"own\": from a phrase of its own"),
      json::required("servers", &V::servers).describe("The accounts it holds, in the order of the settings"));
}

// The profile with the accounts of `servers` it holds; and the same as JSON.
ProfileSummary profile_summary(const std::vector<ServerRecord>& servers, const ProfileRecord& profile);
nlohmann::json profile_summaries(const std::vector<ServerRecord>& servers, const ProfileRecord& profile);

}  // namespace nimbrel::app
