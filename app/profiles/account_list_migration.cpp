#include "app/profiles/account_list_migration.h"

#include "app/profiles/profile_key_move.h"
#include "app/profiles/profiles.h"
#include "app/servers/account_keys.h"
#include "app/startup/state_construction.h"
#include "platform/log/log.h"

namespace nimbrel::app {
namespace asio = runtime::asio;

namespace {

std::vector<ServerRecord> without_profile(const Prefs& prefs) {
  std::vector<ServerRecord> out;
  for (const auto& server : prefs.servers) {
    if (!server.profile) out.push_back(server);
  }
  return out;
}

}  // namespace

asio::awaitable<Result<std::size_t, ShellError>> migrate_accounts_to_profiles(std::shared_ptr<AppState> state) {
  auto guard = co_await state->profile_migrations.lock();
  if (!guard) co_return fail(ShellError::internal("profile migration: cancelled"));
  const std::vector<ServerRecord> accounts = without_profile(state->prefs());
  if (accounts.empty()) co_return std::size_t{0};
  auto main_seed = co_await read_main_seed(keychain_of(*state));
  if (!main_seed) co_return fail(std::move(main_seed.error()));
  if (!*main_seed) co_return std::size_t{0};

  const Prefs prefs = state->prefs();
  const auto zero = std::find_if(prefs.profiles.begin(), prefs.profiles.end(), [](const ProfileRecord& p) {
    return p.phrase == PhraseKind::main && p.n == 0u;
  });
  ProfileRecord profile;
  if (zero != prefs.profiles.end()) {
    profile = *zero;
  } else {
    auto created = co_await create_profile(state, "", false);
    if (!created) co_return fail(std::move(created.error()));
    if (created->record.n != 0u) co_return fail(ShellError::internal("profile 0 is taken"));
    if (auto named = name_unnamed_profile(*state, created->record.id, accounts.front().username); !named) {
      co_return fail(std::move(named.error()));
    }
    profile = created->record;
  }

  std::size_t moved = 0;
  for (const auto& account : accounts) {
    auto done = co_await move_account_to_profile_key(state, account, profile);
    if (done) {
      ++moved;
    } else {
      log::warn(profiles_log_target, "profile migration not done yet",
                {{"server", account.url}, {"error", to_string(done.error())}});
    }
  }
  co_return moved;
}

}  // namespace nimbrel::app
