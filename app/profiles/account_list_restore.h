#pragma once
// Restoring an identity from its phrase's seed: find the account list (rendezvous service,
// then the server the user names), store the seed as the main seed or as one profile's seed,
// bring the list's profiles back, log in to their servers, refresh the vault registry and
// record the list. Without a list it answers that a server is needed, or, when asked, keeps
// the seed as the main phrase with a first profile. A failure ends the restore where it
// happens; what was written before stays.
#include <functional>
#include <optional>
#include <string>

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

// id, name, tag, phrase, servers ({url, name, username, tag}: the account's tag, else the
// profile's) and n when the profile has one.
nlohmann::json profile_summaries(const std::vector<ServerRecord>& servers, const ProfileRecord& profile);

}  // namespace nimbrel::app
