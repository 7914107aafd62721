/*
 * Runs the profile commands over two stores: profile and server records in the settings, and seeds
 * in the keychain. A profile with its own phrase has a seed entry of its own, while main profiles
 * share the main seed, so that seed may go only with the last of them or in a reset. Removal and
 * reset hold the identity lock from their first step to their return. Their steps are not rolled
 * back, so the order decides what a failure leaves behind.
 */
#include "app/commands/profiles_commands.h"

#include <algorithm>

#include "app/state/app_state.h"
#include "app/commands/command_row.h"
#include "app/identity/identity_lock.h"
#include "app/identity/recovery_phrase.h"
#include "app/state/keychain_task.h"
#include "app/profiles/account_forget.h"
#include "app/profiles/account_list_restore.h"
#include "app/profiles/account_list_sync.h"
#include "app/profiles/profiles.h"
#include "app/servers/account_keys.h"
#include "platform/log/log.h"
#include "platform/json/record.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::commands {
namespace {

// Returns a copy, so callers can pass `state->prefs()` directly and keep the result across later
// awaits and settings changes.
std::optional<ProfileRecord> find_profile(const Prefs& prefs, std::string_view id) {
  const auto found = std::ranges::find(prefs.profiles, id, &ProfileRecord::id);
  if (found == prefs.profiles.end()) return std::nullopt;
  return *found;
}

// Deletes one entry after another and stops at the first error; entries before it stay deleted. An
// empty list succeeds at once.
asio::awaitable<Result<void, ShellError>> delete_entries(SharedState state, std::vector<std::string> names) {
  for (std::string& name : names) {
    auto deleted = co_await keychain_delete(*state->blocking, state->keychain, std::move(name));
    if (!deleted) co_return fail(std::move(deleted.error()));
  }
  co_return Result<void, ShellError>{};
}

}  // namespace

asio::awaitable<Result<std::vector<ProfileSummary>, ShellError>> profile_list(SharedState state) {
  // One snapshot serves both the profiles and the servers, so the summaries agree with each other.
  const Prefs prefs = state->prefs();
  std::vector<ProfileSummary> summaries;
  for (const ProfileRecord& profile : prefs.profiles) summaries.push_back(profile_summary(prefs.servers, profile));
  co_return summaries;
}

asio::awaitable<Result<CreatedProfile, ShellError>> profile_create(SharedState state, profiles_args::CreateArgs args) {
  // Trimming serves only this check: "  " is refused, but " Work " is passed on with its spaces.
  if (unicode::trim(args.name).empty()) co_return fail(ShellError::bad_request("a profile needs a name"));
  // A failed lookup and a missing identity are told apart: the first answers its own error, the
  // second not_found.
  auto held = co_await has_identity(state);
  if (!held) co_return fail(std::move(held.error()));
  if (!*held) co_return fail(ShellError::not_found("create or restore an identity first"));
  auto created = co_await create_profile(state, std::move(args.name), args.phrase == PhraseKind::own);
  if (!created) co_return fail(std::move(created.error()));
  co_await spawn_account_list_sync(state);
  CreatedProfile answer{.profile = profile_summary(state->prefs().servers, created->record)};
  // `own_seed` is set only for a profile with a phrase of its own; for a main profile the answer
  // carries no phrase.
  if (created->own_seed) answer.phrase = identity::phrase_of(created->own_seed->view());
  co_return answer;
}

asio::awaitable<Result<ProfilePhrase, ShellError>> profile_phrase(SharedState state, profiles_args::IdArgs args) {
  const auto profile = find_profile(state->prefs(), args.id);
  if (!profile) co_return fail(ShellError::not_found("no profile " + args.id));
  // Stays empty when the keychain has no such entry, which both branches leave to the one
  // not_found check below.
  std::optional<crypto::SecretBuffer> seed;
  if (profile->phrase == PhraseKind::own) {
    auto text = co_await keychain_get(*state->blocking, state->keychain, profile_seed_entry(profile->id));
    if (!text) co_return fail(std::move(text.error()));
    if (*text) {
      auto decoded = decode_seed(**text);
      if (!decoded) co_return fail(std::move(decoded.error()));
      seed = std::move(*decoded);
    }
  } else {
    auto main = co_await read_main_seed(keychain_of(*state));
    if (!main) co_return fail(std::move(main.error()));
    seed = std::move(*main);
  }
  if (!seed) co_return fail(ShellError::not_found("that phrase is not on this device"));
  // The fixed-size span below requires exactly 32 bytes, so the length must be checked before it
  // is built. The span only views `seed`, which has to outlive it.
  if (seed->size() != 32) co_return fail(ShellError::internal("seed size"));
  const std::span<const std::uint8_t, 32> bytes(seed->data(), 32);
  co_return ProfilePhrase{.kind = profile->phrase, .phrase = identity::phrase_of(bytes)};
}

// Anything but an explicit false counts as no objection: a missing or non-object "setup", a
// missing key, true, null and 0 all give false. profile_remove relies on this to hold back only a
// phrase known to be unconfirmed.
bool phrase_unconfirmed(AppState& state) {
  const Prefs prefs = state.prefs();
  const auto setup = prefs.extra.find("setup");
  if (setup == prefs.extra.end() || !setup->second.is_object()) return false;
  const auto confirmed = setup->second.find("phraseConfirmed");
  return confirmed != setup->second.end() && *confirmed == false;
}

asio::awaitable<Result<Empty, ShellError>> profile_remove(SharedState state, profiles_args::IdArgs args) {
  // Taken before the profile is looked up, so the checks and the removal run under the same lock;
  // `guard` must live until the end.
  auto guard = co_await identity::lock_identity(*state);
  if (!guard) co_return fail(std::move(guard.error()));
  const auto profile = find_profile(state->prefs(), args.id);
  if (!profile) co_return fail(ShellError::not_found("no profile " + args.id));
  // Only main profiles are held back here; one with its own phrase is removed whatever the setup
  // state says.
  if (profile->phrase == PhraseKind::main && phrase_unconfirmed(*state)) {
    co_return fail(ShellError::bad_request("confirm the recovery phrase first: without it, a removed profile cannot come back"));
  }
  // The sync comes before the accounts are forgotten, while the lists can still be sent with them
  // in place. A failure is only logged, so a device that is offline can still remove a profile.
  if (auto synced = co_await sync_account_lists(state); !synced) {
    log::debug(profiles_log_target, "account lists not synced before a profile removal",
               {{"error", synced.error().message()}});
  }
  // The URLs are copied out first, so the forgetting below does not run while the server list is
  // being walked.
  std::vector<std::string> accounts;
  for (const ServerRecord& server : state->prefs().servers) {
    if (server.profile == profile->id) accounts.push_back(server.url);
  }
  for (const std::string& url : accounts) {
    const ForgetExtent extent{.delete_copies = true};
    auto forgotten = co_await forget_server_account(state, url, extent);
    // Stopping here leaves the profile record and its seed in place, so the removal can be asked
    // for again; accounts already forgotten stay so.
    if (!forgotten) co_return fail(std::move(forgotten.error()));
  }
  bool last_main = false;
  auto changed = co_await change_prefs_on_pool(state, [&](Prefs& prefs) {
    std::erase_if(prefs.profiles, [&](const ProfileRecord& p) { return p.id == profile->id; });
    prefs.account_lists.erase("own:" + profile->id);
    // The profile is already erased at this point, so the search sees only the others. With main
    // profiles A and C, removing A finds C and keeps the main seed; removing C afterwards finds
    // none and sets `last_main`.
    if (profile->phrase == PhraseKind::main &&
        std::ranges::none_of(prefs.profiles, [](const ProfileRecord& p) { return p.phrase == PhraseKind::main; })) {
      prefs.account_lists.erase("main");
      last_main = true;
    }
  });
  if (!changed) co_return fail(std::move(changed.error()));
  // Seeds go after the settings are changed, so a failed change returns with every seed still
  // there. An own profile yields its one entry, the last main profile the two main entries, and
  // any other main profile an empty list.
  std::vector<std::string> seeds;
  if (profile->phrase == PhraseKind::own) seeds.push_back(profile_seed_entry(profile->id));
  if (last_main) seeds = {std::string(main_seed_entry), std::string(old_main_seed_entry)};
  if (auto deleted = co_await delete_entries(state, std::move(seeds)); !deleted) co_return fail(std::move(deleted.error()));
  log::info(profiles_log_target, "profile removed from this device",
            {{"profile", profile->id}, {"accounts", accounts.size()}});
  co_return Empty{};
}

asio::awaitable<Result<Empty, ShellError>> identity_reset(SharedState state) {
  auto guard = co_await identity::lock_identity(*state);
  if (!guard) co_return fail(std::move(guard.error()));
  // Checked under the lock and before anything is deleted, so a refusal changes nothing.
  if (!state->prefs().servers.empty()) {
    co_return fail(ShellError::conflict(
        "this identity already has an account on a server; remove its profiles in Settings → Profiles instead"));
  }
  // Here the seeds go before the records, unlike in profile_remove: the entry names come from the
  // profile ids, so if a deletion fails the records remain and a second reset can build the same
  // names.
  std::vector<std::string> seeds;
  for (const ProfileRecord& profile : state->prefs().profiles) {
    if (profile.phrase == PhraseKind::own) seeds.push_back(profile_seed_entry(profile.id));
  }
  seeds.emplace_back(main_seed_entry);
  seeds.emplace_back(old_main_seed_entry);
  if (auto deleted = co_await delete_entries(state, std::move(seeds)); !deleted) co_return fail(std::move(deleted.error()));
  auto changed = co_await change_prefs_on_pool(state, [](Prefs& prefs) {
    prefs.profiles.clear();
    prefs.account_lists.clear();
    if (const auto setup = prefs.extra.find("setup"); setup != prefs.extra.end() && setup->second.is_object()) {
      // With the key gone, phrase_unconfirmed answers false until setup stores it again; the rest
      // of "setup" is kept.
      setup->second.erase("phraseConfirmed");
    }
  });
  if (!changed) co_return fail(std::move(changed.error()));
  log::info(profiles_log_target, "identity reset on this device");
  co_return Empty{};
}

namespace {
constexpr CommandRow profile_rows[] = {
    command<&profile_list>("profile_list"),
    command<&profile_create>("profile_create"),
    command<&profile_phrase>("profile_phrase"),
    command<&profile_remove>("profile_remove"),
    command<&identity_reset>("identity_reset"),
};
}  // namespace

CommandRows profile_command_rows() noexcept { return profile_rows; }

}  // namespace nimbrel::app::commands
