#include "app/commands/identity_commands.h"

#include <algorithm>

#include "app/commands/device_link_commands.h"
#include "app/commands/server_url.h"
#include "app/identity/identity_lock.h"
#include "app/identity/recovery_phrase.h"
#include "app/state/keychain_task.h"
#include "app/profiles/account_list_restore.h"
#include "app/profiles/profiles.h"
#include "app/settings/server_address.h"
#include "app/server_access/server_api.h"
#include "app/servers/account_keys.h"
#include "app/servers/query_params.h"
#include "app/vaults/vault_list.h"
#include "app/vaults/vault_lookup.h"
#include "libs/contracts/key_labels.h"
#include "libs/contracts/user_id.h"
#include "platform/codec/base64.h"
#include "platform/json/record.h"
#include "platform/codec/percent.h"
#include "platform/crypto/random.h"

namespace nimbrel::app::commands {

asio::awaitable<Result<IdentityStatus, ShellError>> identity_status(SharedState state) {
  auto exists = co_await has_identity(state);
  if (!exists) co_return fail(std::move(exists.error()));
  IdentityStatus status{.exists = *exists};
  if (*exists) status.device_name = device_name(*state);
  co_return status;
}

asio::awaitable<Result<NewIdentity, ShellError>> identity_create(SharedState state, identity_args::CreateArgs args) {
  auto held = co_await identity::lock_identity(*state);
  if (!held) co_return fail(std::move(held.error()));
  auto exists = co_await has_identity(state);
  if (!exists) co_return fail(std::move(exists.error()));
  if (*exists) co_return fail(ShellError::conflict("this device already holds an identity"));
  // Checked before anything is made, so that a bad name leaves the device untouched.
  auto profile_name = check_profile_name(args.profile_name.value_or(""));
  if (!profile_name) co_return fail(std::move(profile_name.error()));

  const identity::Seed seed = crypto::random_secret<32>();
  auto device = co_await device_seed(state);
  if (!device) co_return fail(std::move(device.error()));
  std::string seed_text = codec::encode_base64url(seed.view());
  auto stored = co_await keychain_set(*state->blocking, state->keychain, std::string(main_seed_entry), seed_text);
  crypto::wipe(seed_text.data(), seed_text.size());
  if (!stored) co_return fail(std::move(stored.error()));
  if (auto named = set_device_name(*state, args.device_name); !named) co_return fail(std::move(named.error()));
  auto profile = co_await create_profile(state, *profile_name, false);
  if (!profile) co_return fail(std::move(profile.error()));
  co_return NewIdentity{.phrase = identity::phrase_of(seed.view()),
                        .profile = profile_summary(state->prefs().servers, profile->record)};
}

asio::awaitable<Result<RecoveryPhrase, ShellError>> identity_phrase(SharedState state) {
  auto seed = co_await read_main_seed(keychain_of(*state));
  if (!seed) co_return fail(std::move(seed.error()));
  if (!*seed) co_return fail(ShellError::not_found("no identity on this device"));
  if ((*seed)->size() != 32) co_return fail(ShellError::internal("seed size"));
  co_return RecoveryPhrase{.phrase = identity::phrase_of(std::span<const std::uint8_t, 32>((*seed)->data(), 32))};
}

asio::awaitable<Result<IdentityRestore, ShellError>> identity_restore(SharedState state, identity_args::RestoreArgs args) {
  auto seed = identity::parse_recovery_phrase(args.phrase);
  crypto::wipe(args.phrase.data(), args.phrase.size());
  if (!seed) co_return fail(std::move(seed.error()));
  auto held = co_await identity::lock_identity(*state);
  if (!held) co_return fail(std::move(held.error()));
  ListRestoreSteps steps{
      .normalize_url = [](std::string_view url) { return normalize_server_url(url); },
      .refresh_vaults = [](SharedState shared) -> asio::awaitable<void> {
        auto refreshed = refresh_vault_list(std::move(shared));
        (void)co_await std::move(refreshed);
      }};
  ListRestoreRequest request{args.device_name, args.server, args.keep_anyway};
  auto restored = co_await restore_account_list(state, seed->view(), std::move(request), std::move(steps));
  if (!restored) co_return fail(std::move(restored.error()));
  auto answer = json::from_value<IdentityRestore>(*restored);
  if (!answer) co_return fail(ShellError::from_json_error(answer.error()));
  co_return std::move(*answer);
}

asio::awaitable<Result<QrLoginApproval, ShellError>> qr_login_approve(SharedState state, identity_args::QrArgs args) {
  const auto params = query_params(args.payload);
  const auto server = params.find("server");
  const auto code = params.find("code");
  if (server == params.end() || code == params.end()) co_return fail(ShellError::bad_request("not a sign-in QR"));
  auto url = normalize_server_url(server->second);
  if (!url) co_return fail(std::move(url.error()));

  const Prefs prefs = state->prefs();
  const auto record = std::find_if(prefs.servers.begin(), prefs.servers.end(), [&](const ServerRecord& r) {
    return app::normalize_server_url(r.url) == *url;
  });
  if (record == prefs.servers.end()) co_return fail(ShellError::not_found("this device is not enrolled on " + *url));
  auto keys = co_await load_account_keys(keychain_of(*state), record->server_id, server_profile(state->prefs(), *url));
  if (!keys) co_return fail(std::move(keys.error()));
  const auto signature = keys->device.sign(crypto::as_bytes(contracts::qr_approval_text(code->second)));
  nlohmann::json body = {{"signature", codec::encode_base64url(signature)}};
  auto sent = co_await api_send(state, *url, "POST",
                                "/auth/qr/" + codec::percent_encode_path_segment(code->second) + "/approve",
                                std::move(body));
  if (!sent) co_return fail(std::move(sent.error()));
  co_return QrLoginApproval{.server = std::move(*url)};
}

CommandRows identity_command_rows() noexcept {
  static constexpr CommandRow rows[] = {
      command<&identity_status>("identity_status"),
      command<&identity_create>("identity_create"),
      command<&identity_phrase>("identity_phrase"),
      command<&identity_restore>("identity_restore"),
      command<&qr_login_approve>("qr_login_approve"),
      command<&device_link_start>("device_link_start"),
      command<&device_link_poll>("device_link_poll"),
      command<&device_link_approve>("device_link_approve"),
      command<&device_link_scan>("device_link_scan"),
  };
  return rows;
}

}  // namespace nimbrel::app::commands
