#include "app/profiles/account_list_lookup.h"

#include "app/profiles/account_list_store.h"
#include "app/profiles/profiles.h"
#include "app/startup/state_construction.h"
#include "libs/contracts/key_derivation.h"
#include "libs/contracts/key_labels.h"
#include "libs/rendezvous_client/list_store.h"
#include "platform/log/log.h"

namespace nimbrel::app {
namespace asio = runtime::asio;

namespace {

// Five numbers in a row without an account end the search for main profiles.
constexpr int max_misses = 5;

bool numbered(const AccountList& list) {
  return std::any_of(list.profiles.begin(), list.profiles.end(), [](const ListProfile& p) { return p.n.has_value(); });
}

AccountList made_list(std::vector<ListProfile> profiles) {
  AccountList list;
  list.profiles = std::move(profiles);
  return list;
}

}  // namespace

ListProfile list_profile_from_login(const std::string& url, const codec::Ulid& server_id, const nlohmann::json& user,
                                    std::optional<std::uint32_t> n) {
  std::string username;
  if (user.is_object()) {
    const auto found = user.find("username");
    if (found != user.end() && found->is_string()) username = found->get<std::string>();
  }
  return ListProfile{n, username, {ListServer{url, server_id.to_string(), username}}, {}};
}

asio::awaitable<std::optional<FoundList>> find_list_on_rendezvous(std::shared_ptr<AppState> state,
                                                                  crypto::SecretBuffer seed) {
  const rendezvous_client::ListId id = list_signing_key(seed).public_key();
  for (const auto& address : rendezvous_addresses(*state)) {
    auto blob = co_await rendezvous_get(*state, address, id);
    if (!blob) {
      log::debug(profiles_log_target, "account list not read", {{"rendezvous", address}, {"error", to_string(blob.error())}});
      continue;
    }
    if (!*blob) continue;
    auto list = open_account_list(seed, **blob);
    if (!list) continue;
    const bool own = !numbered(*list);
    co_return FoundList{std::move(*list), std::string(list_source_rendezvous), own};
  }
  co_return std::nullopt;
}

asio::awaitable<Result<std::optional<LoginAnswer>, ShellError>> probe_login(std::shared_ptr<AppState> state,
                                                                            std::string url, AccountKeys keys,
                                                                            std::string device_name) {
  auto answer = co_await challenge_login(state->http, std::move(url), keys, std::move(device_name));
  if (answer) co_return std::optional<LoginAnswer>(std::move(*answer));
  if (answer.error().code == ErrorCode::unauthorized) co_return std::optional<LoginAnswer>{};
  co_return fail(std::move(answer.error()));
}

asio::awaitable<Result<std::optional<FoundList>, ShellError>> find_list_on_server(std::shared_ptr<AppState> state,
                                                                                  std::string url,
                                                                                  crypto::SecretBuffer seed,
                                                                                  std::string device_name) {
  using Found = std::optional<FoundList>;
  auto server = co_await identify_server_at(state, url, url);
  if (!server) co_return fail(std::move(server.error()));
  const std::string server_id = server->id.to_string();
  auto device = co_await device_seed(state);
  if (!device) co_return fail(std::move(device.error()));
  const auto device_key = contracts::signing_key_from_seed(*device, contracts::device_key_label(server_id));
  const auto probe = [&](crypto::Ed25519KeyPair identity) {
    return probe_login(state, url, AccountKeys{std::move(identity), device_key}, device_name);
  };
  const auto read_copy = [&](const LoginAnswer& answer) {
    return fetch_server_list(state->http, url, answer.token, seed);
  };

  // The seed as the phrase of one profile.
  auto own = co_await probe(contracts::signing_key_from_seed(seed, contracts::identity_key_label));
  if (!own) co_return fail(std::move(own.error()));
  if (*own) {
    auto copy = co_await read_copy(**own);
    if (!copy) co_return fail(std::move(copy.error()));
    if (*copy && (*copy)->list) co_return Found(FoundList{std::move(*(*copy)->list), std::string(list_source_server), true});
    co_return Found(FoundList{made_list({list_profile_from_login(url, server->id, (*own)->user, std::nullopt)}),
                              std::string(list_source_server), true});
  }

  // The seed as the main phrase.
  std::vector<ListProfile> found;
  std::optional<AccountList> copy;
  for (std::uint32_t n = 0, misses = 0; misses < max_misses; ++n) {
    const auto profile_seed = main_profile_seed(seed, n);
    auto answer = co_await probe(contracts::signing_key_from_seed(profile_seed.view(), contracts::identity_key_label));
    if (!answer) co_return fail(std::move(answer.error()));
    if (!*answer) {
      ++misses;
      continue;
    }
    misses = 0;
    if (!copy) {
      auto held = co_await read_copy(**answer);
      if (!held) co_return fail(std::move(held.error()));
      if (*held && (*held)->list) copy = std::move((*held)->list);
    }
    found.push_back(list_profile_from_login(url, server->id, (*answer)->user, n));
  }
  if (copy) {
    for (auto& profile : found) {
      const bool carried = std::any_of(copy->profiles.begin(), copy->profiles.end(),
                                       [&](const ListProfile& p) { return p.n == profile.n; });
      if (!carried) copy->profiles.push_back(std::move(profile));
    }
    co_return Found(FoundList{std::move(*copy), std::string(list_source_server), false});
  }
  if (!found.empty()) co_return Found(FoundList{made_list(std::move(found)), std::string(list_source_server), false});

  // An account made before profiles.
  auto legacy = co_await probe(contracts::signing_key_from_seed(seed, contracts::server_identity_key_label(server_id)));
  if (!legacy) co_return fail(std::move(legacy.error()));
  if (!*legacy) co_return Found{};
  co_return Found(FoundList{made_list({list_profile_from_login(url, server->id, (*legacy)->user, 0)}),
                            std::string(list_source_server), false});
}

}  // namespace nimbrel::app
