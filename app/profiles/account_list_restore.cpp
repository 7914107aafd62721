#include "app/tunnel/tunnel_setup.h"
#include "app/profiles/account_list_restore.h"

#include <algorithm>

#include "app/state/keychain_task.h"
#include "app/profiles/account_list_build.h"
#include "app/profiles/account_list_lookup.h"
#include "app/profiles/account_list_sync.h"
#include "app/profiles/profile_login.h"
#include "app/profiles/profiles.h"
#include "app/settings/server_address.h"
#include "app/servers/account_keys.h"
#include "platform/codec/base64.h"
#include "platform/crypto/compare.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app {
namespace asio = runtime::asio;

namespace {


constexpr std::string_view source_none = "none";

struct RestoredProfile {
  ProfileRecord record;
  ListProfile listed;
};

bool same_bytes(crypto::ByteView a, crypto::ByteView b) {
  return a.size() == b.size() && crypto::constant_time_equal(a, b);
}

nlohmann::json settings_profiles(const Prefs& prefs) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& profile : prefs.profiles) out.push_back(profile_summaries(prefs.servers, profile));
  return out;
}

// Main before own, then without a number before the numbers in ascending order.
void sort_profiles(std::vector<ProfileRecord>& profiles) {
  std::stable_sort(profiles.begin(), profiles.end(), [](const ProfileRecord& a, const ProfileRecord& b) {
    if (a.phrase != b.phrase) return a.phrase == PhraseKind::main;
    if (a.n.has_value() != b.n.has_value()) return !a.n.has_value();
    return a.n.value_or(0) < b.n.value_or(0);
  });
}

// The own profile the seed belongs to: one with its tag whose stored seed is this seed or is
// missing. A tag names only 20 bits of the key, so a match alone could hand another
// profile's keychain entry to this seed.
asio::awaitable<Result<std::optional<ProfileRecord>, ShellError>> own_profile_of(std::shared_ptr<AppState> state,
                                                                                 crypto::ByteView seed,
                                                                                 const std::string& tag) {
  for (const auto& profile : state->prefs().profiles) {
    if (profile.phrase != PhraseKind::own || profile.tag != tag) continue;
    auto stored = co_await keychain_get(*state->blocking, state->keychain, profile_seed_entry(profile.id));
    if (!stored) co_return fail(std::move(stored.error()));
    if (!*stored) co_return std::optional<ProfileRecord>(profile);
    auto bytes = codec::decode_base64url(**stored);
    crypto::wipe((*stored)->data(), (*stored)->size());
    const bool same = bytes && same_bytes(*bytes, seed);
    if (bytes) crypto::wipe(bytes->data(), bytes->size());
    if (same) co_return std::optional<ProfileRecord>(profile);
  }
  co_return std::optional<ProfileRecord>{};
}

nlohmann::json vault_entry(const ListVault& vault, const ListProfile& listed, const ProfileRecord& record, const Prefs& prefs,
                 const std::vector<VaultRecord>& registry) {
  nlohmann::json server = nullptr;
  nlohmann::json server_name = nullptr;
  const auto listed_server = std::find_if(listed.servers.begin(), listed.servers.end(),
                                          [&](const ListServer& s) { return s.server_id == vault.server_id; });
  if (listed_server != listed.servers.end()) {
    const std::string url(normalize_server_url(listed_server->url));
    server = url;
    const auto known = std::find_if(prefs.servers.begin(), prefs.servers.end(),
                                    [&](const ServerRecord& s) { return s.url == url; });
    if (known != prefs.servers.end()) server_name = known->name;
  }
  const VaultRecord* held = nullptr;
  if (const auto id = codec::Ulid::parse(vault.vault_id)) {
    const auto found = std::find_if(registry.begin(), registry.end(), [&](const VaultRecord& v) { return v.id == *id; });
    if (found != registry.end()) held = &*found;
  }
  nlohmann::json name = nullptr;
  if (held && held->summary.is_object()) {
    const auto member = held->summary.find("name");
    if (member != held->summary.end() && member->is_string()) name = *member;
  }
  return nlohmann::json{{"vault", vault.vault_id},  {"server", server},   {"serverName", server_name},
              {"name", name},             {"mode", vault.mode}, {"profile", record.id},
              {"available", held != nullptr}, {"kept", held != nullptr && held->local_path.has_value()}};
}

asio::awaitable<Result<nlohmann::json, ShellError>> restore_found(std::shared_ptr<AppState> state, crypto::ByteView seed,
                                                         FoundList found, const ListRestoreRequest& request,
                                                         const ListRestoreSteps& steps) {
  if (auto named = set_device_name(*state, request.device_name); !named) co_return fail(std::move(named.error()));

  std::vector<RestoredProfile> restored;
  std::string key;
  if (found.own) {
    const std::string tag = profile_tag(seed);
    ListProfile listed = found.list.profiles.empty() ? ListProfile{} : found.list.profiles.front();
    auto existing = co_await own_profile_of(state, seed, tag);
    if (!existing) co_return fail(std::move(existing.error()));
    ProfileRecord record = *existing ? **existing
                                     : ProfileRecord{codec::Ulid::generate().to_string(), std::nullopt, listed.name,
                                                     tag, PhraseKind::own};
    auto stored = co_await keychain_set(*state->blocking, state->keychain, profile_seed_entry(record.id),
                                        codec::encode_base64url(seed));
    if (!stored) co_return fail(std::move(stored.error()));
    key = own_list_key(record.id);
    restored.push_back({std::move(record), std::move(listed)});
  } else {
    auto stored = co_await store_main_seed(state, seed);
    if (!stored) co_return fail(std::move(stored.error()));
    key = std::string(main_list_key);
    for (const auto& listed : found.list.profiles) {
      const std::uint32_t n = listed.n.value_or(0);
      const Prefs prefs = state->prefs();
      const auto same = std::find_if(prefs.profiles.begin(), prefs.profiles.end(), [&](const ProfileRecord& p) {
        return p.phrase == PhraseKind::main && p.n == n;
      });
      ProfileRecord record;
      if (same != prefs.profiles.end()) {
        record = *same;
        if (record.name.empty()) record.name = listed.name;
      } else {
        const auto profile_seed = main_profile_seed(seed, n);
        record = ProfileRecord{codec::Ulid::generate().to_string(), n, listed.name, profile_tag(profile_seed.view()),
                               PhraseKind::main};
      }
      restored.push_back({std::move(record), listed});
    }
  }

  auto recorded = co_await change_prefs_on_pool(state, [&](Prefs& prefs) {
    for (const auto& r : restored) {
      std::erase_if(prefs.profiles, [&](const ProfileRecord& p) { return p.id == r.record.id; });
      prefs.profiles.push_back(r.record);
    }
    if (prefs.profiles.size() >= 2) sort_profiles(prefs.profiles);
  });
  if (!recorded) co_return fail(std::move(recorded.error()));

  nlohmann::json servers = nlohmann::json::array();
  nlohmann::json unreachable = nlohmann::json::array();
  for (const auto& r : restored) {
    for (const auto& listed : r.listed.servers) {
      auto url = steps.normalize_url(listed.url);
      if (!url) continue;
      if (!check_one_account_per_server(*state, *url, r.record.id)) continue;
      auto login = co_await login_with_profile(state, *url, request.device_name, r.record);
      if (!login) {
        unreachable.push_back(
            nlohmann::json{{"url", *url}, {"username", listed.username}, {"profile", r.record.id}, {"error", login.error().message()}});
        continue;
      }
      co_await setup_app_tunnel(state, login->url);
      servers.push_back(server_summary(*login, state->server_state(login->url), std::nullopt));
    }
  }

  co_await steps.refresh_vaults(state);

  const Prefs prefs = state->prefs();
  const auto registry = vault_records(state->registry);
  nlohmann::json vaults = nlohmann::json::array();
  for (const auto& r : restored) {
    for (const auto& vault : r.listed.vaults) vaults.push_back(vault_entry(vault, r.listed, r.record, prefs, registry));
  }

  if (auto kept = record_account_list(*state, key, found.list.version, found.list.serialize()); !kept) {
    co_return fail(std::move(kept.error()));
  }
  co_await spawn_account_list_sync(state);

  const Prefs after = state->prefs();
  nlohmann::json profiles = nlohmann::json::array();
  for (const auto& r : restored) {
    const auto current = std::find_if(after.profiles.begin(), after.profiles.end(),
                                      [&](const ProfileRecord& p) { return p.id == r.record.id; });
    profiles.push_back(profile_summaries(after.servers, current != after.profiles.end() ? *current : r.record));
  }
  co_return nlohmann::json{{"source", found.source},  {"needsServer", false},     {"kind", found.own ? "own" : "main"},
                 {"profiles", profiles},     {"servers", servers},       {"unreachable", unreachable},
                 {"vaults", vaults}};
}

}  // namespace

ProfileSummary profile_summary(const std::vector<ServerRecord>& servers, const ProfileRecord& profile) {
  ProfileSummary out{.id = profile.id, .n = profile.n, .name = profile.name, .tag = profile.tag, .phrase = profile.phrase};
  for (const auto& server : servers) {
    if (server.profile != profile.id) continue;
    out.servers.push_back(ProfileAccount{.url = server.url,
                                         .name = server.name,
                                         .username = server.username,
                                         .tag = server.tag.value_or(profile.tag)});
  }
  return out;
}

nlohmann::json profile_summaries(const std::vector<ServerRecord>& servers, const ProfileRecord& profile) {
  // Strings, a number and a known enumeration: nothing here can fail to be written.
  return *json::to_value(profile_summary(servers, profile));
}

asio::awaitable<Result<void, ShellError>> store_main_seed(std::shared_ptr<AppState> state, crypto::ByteView seed) {
  auto held = co_await read_main_seed(keychain_of(*state));
  if (!held) co_return fail(std::move(held.error()));
  if (*held && !same_bytes(**held, seed)) {
    co_return fail(ShellError::conflict("this device already holds a different main phrase"));
  }
  co_return co_await keychain_set(*state->blocking, state->keychain, std::string(main_seed_entry),
                                  codec::encode_base64url(seed));
}

asio::awaitable<Result<nlohmann::json, ShellError>> restore_account_list(std::shared_ptr<AppState> state, crypto::ByteView seed,
                                                                ListRestoreRequest request, ListRestoreSteps steps) {
  const crypto::SecretBuffer phrase_seed(seed.begin(), seed.end());
  if (auto device = co_await device_seed(state); !device) co_return fail(std::move(device.error()));

  auto found = co_await find_list_on_rendezvous(state, phrase_seed);
  if (!found && request.server) {
    const std::string_view server = unicode::trim(*request.server);
    if (!server.empty()) {
      auto url = steps.normalize_url(server);
      if (!url) co_return fail(std::move(url.error()));
      auto on_server = co_await find_list_on_server(state, *url, phrase_seed, request.device_name);
      if (!on_server) co_return fail(std::move(on_server.error()));
      found = std::move(*on_server);
    }
  }
  if (found) co_return co_await restore_found(state, phrase_seed, std::move(*found), request, steps);

  const nlohmann::json nothing = nlohmann::json::array();
  if (!request.keep_anyway) {
    co_return nlohmann::json{{"source", source_none}, {"needsServer", true},     {"tried", request.server.has_value()},
                   {"profiles", nothing},   {"servers", nothing},      {"unreachable", nothing},
                   {"vaults", nothing}};
  }
  if (auto stored = co_await store_main_seed(state, phrase_seed); !stored) co_return fail(std::move(stored.error()));
  if (auto named = set_device_name(*state, request.device_name); !named) co_return fail(std::move(named.error()));
  if (state->prefs().profiles.empty()) {
    auto created = co_await create_profile(state, "", false);
    if (!created) co_return fail(std::move(created.error()));
  }
  co_return nlohmann::json{{"source", source_none}, {"needsServer", false}, {"kind", "main"},
                 {"profiles", settings_profiles(state->prefs())},  {"servers", nothing},
                 {"unreachable", nothing}, {"vaults", nothing}};
}

}  // namespace nimbrel::app
