/*
 * Creates, picks and names the profiles held in the settings, and keeps the random seeds behind
 * some of them in the keychain. Seeds are read or generated first and the record is appended last,
 * in a settings change that also assigns a main profile's number. profile_for_account falls back
 * to create_profile when the device has no profile at all, and a profile left unnamed there can be
 * named later through name_unnamed_profile. Keychain reads have two layers: an error, or a success
 * that may hold no entry.
 */
#include "app/profiles/profiles.h"

#include <set>

#include "app/records/ids.h"
#include "app/state/keychain_task.h"
#include "libs/contracts/key_derivation.h"
#include "libs/contracts/key_labels.h"
#include "libs/contracts/user_id.h"
#include "platform/codec/base64.h"
#include "platform/codec/ulid.h"
#include "platform/crypto/random.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app {

namespace asio = runtime::asio;

namespace {

// Counts up from 0 to the first gap: {0, 1, 3} gives 2 and {1} gives 0. Only main profiles present
// in the settings count, so the number of a removed one is handed out again and leads to the same
// derived seed.
std::uint32_t smallest_free_number(const Prefs& prefs) {
  std::set<std::uint32_t> taken;
  for (const ProfileRecord& profile : prefs.profiles) {
    if (profile.phrase == PhraseKind::main && profile.n) taken.insert(*profile.n);
  }
  std::uint32_t n = 0;
  while (taken.contains(n)) ++n;
  return n;
}

}  // namespace

KeychainAccess keychain_of(const AppState& state) { return {state.blocking, state.keychain}; }

// Depends on the seed alone, so the same seed gives the same tag on any device.
std::string profile_tag(crypto::ByteView profile_seed) {
  const auto key = contracts::signing_key_from_seed(profile_seed, contracts::identity_key_label);
  return identity_tag(key.public_key());
}

// The rule is applied to the trimmed text: " ann " passes as "ann", and a name of blanks only
// becomes the allowed empty name.
Result<std::string, ShellError> check_profile_name(std::string_view name) {
  const std::string_view trimmed = unicode::trim(name);
  if (!trimmed.empty() && !contracts::check_username(trimmed)) {
    return fail(ShellError::bad_request("a profile name has no spaces, @ or /, and at most 64 characters"));
  }
  return std::string(trimmed);
}

asio::awaitable<Result<CreatedProfile, ShellError>> create_profile(std::shared_ptr<AppState> state, std::string name,
                                                                   bool own) {
  auto checked = check_profile_name(name);
  if (!checked) co_return fail(std::move(checked.error()));
  name = std::move(*checked);
  CreatedProfile created;
  // The id is made before anything is stored because the seed's keychain entry is named after it.
  created.record.id = codec::Ulid::generate().to_string();
  created.record.name = std::move(name);
  // Doubles as the switch inside the settings change below: it is set only for a main profile,
  // which still needs its number and tag there.
  std::optional<crypto::SecretBuffer> main_seed;
  if (own) {
    auto seed = crypto::random_secret<32>();
    std::string text = codec::encode_base64url(seed.view());
    auto stored = co_await keychain_set(*state->blocking, state->keychain, profile_seed_entry(created.record.id),
                                        std::move(text));
    // Stopping here keeps a record from being appended for a seed that was never stored.
    if (!stored) co_return fail(std::move(stored.error()));
    created.record.phrase = PhraseKind::own;
    created.record.tag = profile_tag(seed.view());
    created.own_seed = seed;
  } else {
    auto read = co_await read_main_seed(keychain_of(*state));
    if (!read) co_return fail(std::move(read.error()));
    // The read itself worked but found no entry, which is reported apart from a keychain error.
    if (!*read) co_return fail(ShellError::not_found("this device has no main phrase to make a profile from"));
    main_seed = std::move(**read);
    created.record.phrase = PhraseKind::main;
  }
  // A main profile's number is the smallest one free when the record is appended, so two
  // creations at once never share one.
  auto changed = co_await change_prefs_on_pool(state, [&](Prefs& prefs) {
    if (main_seed) {
      const std::uint32_t n = smallest_free_number(prefs);
      created.record.n = n;
      // The tag has to wait for the number, since the derived seed changes with it; an own
      // profile's tag was already set from its random seed.
      created.record.tag = profile_tag(main_profile_seed(*main_seed, n).view());
    }
    prefs.profiles.push_back(created.record);
  });
  if (!changed) co_return fail(std::move(changed.error()));
  co_return std::move(created);
}

asio::awaitable<Result<ProfileRecord, ShellError>> profile_for_account(std::shared_ptr<AppState> state,
                                                                       std::optional<std::string> id,
                                                                       std::optional<std::string> name) {
  const Prefs prefs = state->prefs();
  // An empty id counts as absent and selects the default, while an unknown id is an error and
  // never falls back to it.
  if (id && !id->empty()) {
    for (const ProfileRecord& profile : prefs.profiles) {
      if (profile.id == *id) co_return profile;
    }
    co_return fail(ShellError::not_found("no profile " + *id));
  }
  // The whole list is searched for main profile 0 before the first entry is considered, so its
  // position does not matter. With an own profile followed by main profile 1, the own one is
  // chosen.
  for (const ProfileRecord& profile : prefs.profiles) {
    if (profile.phrase == PhraseKind::main && profile.n == 0u) co_return profile;
  }
  if (!prefs.profiles.empty()) co_return prefs.profiles.front();
  auto created = co_await create_profile(std::move(state), name.value_or(std::string()), false);
  if (!created) co_return fail(std::move(created.error()));
  co_return std::move(created->record);
}

// An existing name is never overwritten, and an id that matches no profile still counts as
// success.
Result<void, ShellError> name_unnamed_profile(AppState& state, std::string_view id, std::string_view name) {
  auto changed = change_prefs(state, [&](Prefs& prefs) {
    for (ProfileRecord& profile : prefs.profiles) {
      if (profile.id != id) continue;
      if (profile.name.empty()) profile.name = std::string(name);
      break;
    }
  });
  if (!changed) return fail(std::move(changed.error()));
  return {};
}

asio::awaitable<Result<bool, ShellError>> has_identity(std::shared_ptr<AppState> state) {
  auto main_seed = co_await read_main_seed(keychain_of(*state));
  if (!main_seed) co_return fail(std::move(main_seed.error()));
  // The main seed settles the question without looking at any profile.
  if (*main_seed) co_return true;
  const Prefs prefs = state->prefs();
  for (const ProfileRecord& profile : prefs.profiles) {
    if (profile.phrase != PhraseKind::own) continue;
    auto entry = co_await keychain_get(*state->blocking, state->keychain, profile_seed_entry(profile.id));
    if (!entry) co_return fail(std::move(entry.error()));
    // The record alone is not enough: an own profile whose keychain entry is missing does not
    // count, and the search goes on.
    if (*entry) co_return true;
  }
  co_return false;
}

asio::awaitable<Result<crypto::SecretBuffer, ShellError>> device_seed(std::shared_ptr<AppState> state) {
  auto entry = co_await keychain_get(*state->blocking, state->keychain, std::string(device_seed_entry));
  if (!entry) co_return fail(std::move(entry.error()));
  // A stored text that does not decode comes back as an error and is not replaced by a new seed.
  if (*entry) co_return decode_seed(**entry);
  const auto seed = crypto::random_secret<32>();
  auto stored = co_await keychain_set(*state->blocking, state->keychain, std::string(device_seed_entry),
                                      codec::encode_base64url(seed.view()));
  // A new seed is handed out only once it is stored; otherwise the next call would make a
  // different one.
  if (!stored) co_return fail(std::move(stored.error()));
  co_return crypto::SecretBuffer(seed.view().begin(), seed.view().end());
}

}  // namespace nimbrel::app
