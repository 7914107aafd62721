/*
 * Moves a received identity into the keychain and the prefs. The main seed is first compared with
 * the held one, so a conflict ends the call before any write. Seeds are stored ahead of the
 * profile records, so a record never reaches the prefs before the seed handed over with it is in
 * the keychain. A bare seed brings no profiles and is done after the main-seed write.
 */
#include "app/identity/link_store.h"

#include <algorithm>

#include "app/records/ids.h"
#include "app/state/keychain_task.h"
#include "platform/codec/base64.h"
#include "platform/crypto/compare.h"

namespace nimbrel::app::identity {

namespace {

// Whether the handed main seed (as its keychain text) is another than the one held. A text
// that does not decode is another seed.
bool differs(const std::string& handed_text, const Seed& held) {
  // Compares decoded bytes rather than text; the lengths are checked first, and the decoded copy
  // is wiped whatever the outcome.
  auto handed = codec::decode_base64url(handed_text);
  const bool same = handed && handed->size() == held.size() && crypto::constant_time_equal(*handed, held.view());
  if (handed) crypto::wipe(handed->data(), handed->size());
  return !same;
}

// Leaves the seed out: the record goes to the prefs, the seed to the keychain.
ProfileRecord record_of(const LinkProfile& profile) {
  return {.id = profile.id, .n = profile.n, .name = profile.name, .tag = profile.tag, .phrase = profile.phrase};
}

}  // namespace

runtime::asio::awaitable<Result<void, ShellError>> store_link_seeds(std::shared_ptr<AppState> state,
                                                                    LinkIdentity identity,
                                                                    std::optional<Seed> held_main) {
  auto& pool = *state->blocking;
  // Stays empty when LinkSeeds carries no main seed; the comparison and the write are then skipped
  // and the keychain's entry is left alone.
  std::string main_text;
  if (const auto* bare = std::get_if<BareMainSeed>(&identity)) {
    main_text = codec::encode_base64url(bare->view());
  } else if (const auto& main = std::get<LinkSeeds>(identity).main) {
    main_text = *main;
  }
  if (held_main && !main_text.empty() && differs(main_text, *held_main)) {
    crypto::wipe(main_text.data(), main_text.size());
    co_return fail(ShellError::conflict("this device already holds a different main phrase"));
  }
  if (!main_text.empty() || std::holds_alternative<BareMainSeed>(identity)) {
    auto stored = co_await keychain_set(pool, state->keychain, "main-seed", main_text);
    // Wiped before the result is looked at, so the failure path does not skip it.
    crypto::wipe(main_text.data(), main_text.size());
    if (!stored) co_return fail(std::move(stored.error()));
  }
  if (std::holds_alternative<BareMainSeed>(identity)) co_return Result<void, ShellError>{};

  const LinkSeeds& seeds = std::get<LinkSeeds>(identity);
  for (const LinkProfile& profile : seeds.profiles) {
    if (!profile.seed) continue;
    auto stored = co_await keychain_set(pool, state->keychain, profile_seed_entry(profile.id), *profile.seed);
    if (!stored) co_return fail(std::move(stored.error()));
  }
  // The lambda refers to seeds in this coroutine's frame, so the call has to be awaited here.
  auto written = co_await change_prefs_on_pool(state, [&](Prefs& prefs) {
    for (const LinkProfile& profile : seeds.profiles) {
      // Erasing before appending lets a link be repeated without doubling records: with A and B
      // held, a handed A leaves B, A.
      std::erase_if(prefs.profiles, [&](const ProfileRecord& record) { return record.id == profile.id; });
      prefs.profiles.push_back(record_of(profile));
    }
  });
  if (!written) co_return fail(std::move(written.error()));
  co_return Result<void, ShellError>{};
}

}  // namespace nimbrel::app::identity
