/*
 * Answers the identity commands: whether this device has an identity, creating one, showing its
 * recovery phrase, restoring from a phrase, and approving a browser sign-in. What links them is a
 * 32-byte main seed: creation stores it in the keychain as base64url text, and the phrase is
 * derived from it again on request. Create and restore keep the result of lock_identity in scope
 * to their end, across every later await. The rows at the end also list the device-link commands,
 * which are implemented elsewhere.
 */
#include "app/commands/identity_commands.h"

#include "app/commands/device_link_commands.h"
#include "app/commands/server_url.h"
#include "app/identity/identity_lock.h"
#include "app/identity/qr_login.h"
#include "app/identity/recovery_phrase.h"
#include "app/state/keychain_task.h"
#include "app/profiles/account_list_restore.h"
#include "app/profiles/profiles.h"
#include "app/servers/account_keys.h"
#include "app/vaults/vault_list.h"
#include "app/vaults/vault_lookup.h"
#include "libs/contracts/user_id.h"
#include "platform/codec/base64.h"
#include "platform/json/record.h"
#include "platform/crypto/random.h"

namespace nimbrel::app::commands {

asio::awaitable<Result<IdentityStatus, ShellError>> identity_status(SharedState state) {
  auto exists = co_await has_identity(state);
  if (!exists) co_return fail(std::move(exists.error()));
  IdentityStatus status{.exists = *exists};
  // Filled only when there is an identity, so a caller can't take a name for a sign that one
  // exists.
  if (*exists) status.device_name = device_name(*state);
  co_return status;
}

asio::awaitable<Result<NewIdentity, ShellError>> identity_create(SharedState state, identity_args::CreateArgs args) {
  // Taken before the existence check: otherwise two creations could both find no identity, and the
  // second would replace the seed of the first.
  auto held = co_await identity::lock_identity(*state);
  if (!held) co_return fail(std::move(held.error()));
  auto exists = co_await has_identity(state);
  if (!exists) co_return fail(std::move(exists.error()));
  if (*exists) co_return fail(ShellError::conflict("this device already holds an identity"));
  // Checked before anything is made, so that a bad name leaves the device untouched.
  auto profile_name = check_profile_name(args.profile_name.value_or(""));
  if (!profile_name) co_return fail(std::move(profile_name.error()));

  const identity::Seed seed = crypto::random_secret<32>();
  // Nothing below reads the value, but a failure here ends the command before the main seed is
  // stored.
  auto device = co_await device_seed(state);
  if (!device) co_return fail(std::move(device.error()));
  std::string seed_text = codec::encode_base64url(seed.view());
  auto stored = co_await keychain_set(*state->blocking, state->keychain, std::string(main_seed_entry), seed_text);
  // Comes after the await, since the call is given this same string, and before `stored` is
  // tested, so the text is wiped when storing fails as well.
  crypto::wipe(seed_text.data(), seed_text.size());
  if (!stored) co_return fail(std::move(stored.error()));
  if (auto named = set_device_name(*state, args.device_name); !named) co_return fail(std::move(named.error()));
  auto profile = co_await create_profile(state, *profile_name, false);
  if (!profile) co_return fail(std::move(profile.error()));
  // The phrase is derived from the seed still in memory, which spares a second read of the
  // keychain.
  co_return NewIdentity{.phrase = identity::phrase_of(seed.view()),
                        .profile = profile_summary(state->prefs().servers, profile->record)};
}

asio::awaitable<Result<RecoveryPhrase, ShellError>> identity_phrase(SharedState state) {
  auto seed = co_await read_main_seed(keychain_of(*state));
  if (!seed) co_return fail(std::move(seed.error()));
  // There are two layers to test: the outer Result holds a failed read, the inner value is empty
  // when there is no seed. Only the second becomes not_found.
  if (!*seed) co_return fail(ShellError::not_found("no identity on this device"));
  // Must stay ahead of the span below: a span of fixed extent 32 takes the length on trust, and a
  // shorter seed would be read past its end.
  if ((*seed)->size() != 32) co_return fail(ShellError::internal("seed size"));
  co_return RecoveryPhrase{.phrase = identity::phrase_of(std::span<const std::uint8_t, 32>((*seed)->data(), 32))};
}

asio::awaitable<Result<IdentityRestore, ShellError>> identity_restore(SharedState state, identity_args::RestoreArgs args) {
  auto seed = identity::parse_recovery_phrase(args.phrase);
  // Wiped before the parse result is tested, so a mistyped phrase is cleared too. From here on
  // only the parsed seed can be used.
  crypto::wipe(args.phrase.data(), args.phrase.size());
  if (!seed) co_return fail(std::move(seed.error()));
  auto held = co_await identity::lock_identity(*state);
  if (!held) co_return fail(std::move(held.error()));
  ListRestoreSteps steps{
      .normalize_url = [](std::string_view url) { return normalize_server_url(url); },
      .refresh_vaults = [](SharedState shared) -> asio::awaitable<void> {
        // The step returns void and drops the result, so a vault list that could not be refreshed
        // does not turn the restore into an error.
        auto refreshed = refresh_vault_list(std::move(shared));
        (void)co_await std::move(refreshed);
      }};
  // Filled by position, so the order here must follow the order of the members in
  // ListRestoreRequest.
  ListRestoreRequest request{args.device_name, args.server, args.keep_anyway};
  auto restored = co_await restore_account_list(state, seed->view(), std::move(request), std::move(steps));
  if (!restored) co_return fail(std::move(restored.error()));
  // The restore answers in JSON; a mismatch with IdentityRestore is reported as an error although
  // the restore itself has succeeded.
  auto answer = json::from_value<IdentityRestore>(*restored);
  if (!answer) co_return fail(ShellError::from_json_error(answer.error()));
  co_return std::move(*answer);
}

asio::awaitable<Result<QrLoginApproval, ShellError>> qr_login_approve(SharedState state, identity_args::QrArgs args) {
  auto server = co_await identity::approve_qr_login(std::move(state), std::move(args.payload));
  if (!server) co_return fail(std::move(server.error()));
  co_return QrLoginApproval{.server = std::move(*server)};
}

CommandRows identity_command_rows() noexcept {
  // static gives the array the life of the program; the returned rows refer to it after the call,
  // and an ordinary local array would be gone by then.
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
