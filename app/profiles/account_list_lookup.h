#pragma once
// Finding a phrase's account list before anything of it is stored: on the rendezvous
// service under the list id the seed gives, or on a server the user names, by logging in
// with every identity key the seed can stand for (its own key, the keys of main profiles
// 0, 1, 2 ... until five numbers in a row have no account, then the per-server key of an
// account made before profiles) and reading the account's copy. Only the device seed is
// written (made on first use).
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/settings/account_list.h"
#include "app/state/app_state.h"
#include "app/servers/account_keys.h"
#include "app/servers/server_login.h"
#include "app/errors/shell_error.h"
#include "platform/crypto/secret.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

inline constexpr std::string_view list_source_rendezvous = "rendezvous";
inline constexpr std::string_view list_source_server = "server";

struct FoundList {
  AccountList list;
  std::string source;  // list_source_rendezvous or list_source_server
  bool own = false;    // the phrase of one profile rather than the main phrase
};

// Each address in turn; the first blob that opens with the seed. Never fails: an address
// that fails is logged at debug ("account list not read") and the next one is tried.
runtime::asio::awaitable<std::optional<FoundList>> find_list_on_rendezvous(std::shared_ptr<AppState> state,
                                                                           crypto::SecretBuffer seed);

// `url` is normalised by the caller. None when the server knows none of the seed's keys;
// the errors of identifying the server, of the device seed, of a log-in refused for another
// reason than unauthorized, and of reading the copy otherwise.
runtime::asio::awaitable<Result<std::optional<FoundList>, ShellError>> find_list_on_server(
    std::shared_ptr<AppState> state, std::string url, crypto::SecretBuffer seed, std::string device_name);

// A challenge log-in that stores nothing: none when the server refuses the keys as
// unauthorized.
runtime::asio::awaitable<Result<std::optional<LoginAnswer>, ShellError>> probe_login(std::shared_ptr<AppState> state,
                                                                                     std::string url,
                                                                                     AccountKeys keys,
                                                                                     std::string device_name);

// {n, name and username: the answer's user's `username` text (empty when none), the one
// server}.
ListProfile list_profile_from_login(const std::string& url, const codec::Ulid& server_id, const nlohmann::json& user,
                                    std::optional<std::uint32_t> n);

}  // namespace nimbrel::app
