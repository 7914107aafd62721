#pragma once
// A server's device token for one copy (or one run of server requests): the token source the
// sync transport takes, and the bearer of the application's own requests to that server.
//
// The session holds the state only through the shareable function objects below, which keep
// a weak handle at most: the state holds the open copies, the copies hold their sessions.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/app_state.h"
#include "app/settings/prefs_records.h"
#include "app/errors/shell_error.h"
#include "libs/syncclient/http/vault_api.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/http/request.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/guarded.h"

namespace nimbrel::app {

class DeviceSession;

// A server URL -> the address its requests go to now (its tunnel's, else the URL without its
// trailing "/"). Asked anew for every request; safe from any thread.
using RouteResolver = std::function<std::string(std::string_view url)>;
// Told the server URL and the new token after each renewal.
using RenewalListener = std::function<void(const std::string& url, const std::string& token)>;

// The log-in that renews a device token: the new token, none when the server refuses the
// device, or an error. Filled by the identity side; while it is empty nothing is renewed.
struct DeviceRenewal {
  std::function<syncclient::SyncTask<std::optional<std::string>>(const DeviceSession&)> login;
};

RouteResolver route_resolver(std::shared_ptr<RouteTable> routes);

// Starts refresh_server_endpoints on `executor` for each renewal; does nothing once the state
// is gone. Never waits.
RenewalListener renewal_listener(std::weak_ptr<AppState> state, runtime::asio::any_io_executor executor);

// Brings the assistant's endpoints of the settings' server whose url equals `url` without its
// trailing "/" (compared as stored) up to `token`. No such server: nothing happens.
runtime::asio::awaitable<void> refresh_server_endpoints(std::shared_ptr<AppState> state, std::string url,
                                                        std::string token);

class DeviceSession final : public syncclient::DeviceTokenSource {
 public:
  struct Parts {
    std::string token;  // empty: no session yet
    codec::Ulid server_id;
    std::string server;  // the server record's url as stored
    std::string device_name;
    RouteResolver routes;  // empty: requests go to the URL without its trailing "/"
    RenewalListener on_renewed;
    std::shared_ptr<const DeviceRenewal> renewal;  // empty: renew() answers none
    SharedKeychain keychain;
    std::shared_ptr<runtime::BlockingPool> blocking;
    http::Client http;
  };

  explicit DeviceSession(Parts parts);

  // The current token; empty when there is none or its lock is poisoned.
  std::string token() override;
  // Logs in again through the renewal slot, stores the new token in the keychain entry
  // "token:{url}", keeps it and tells the listener. None without a slot or when the server
  // refuses; a keychain failure keeps the old token and is a local-state error.
  syncclient::SyncTask<std::optional<std::string>> renew() override;

  // The address of `path` (beginning with "/") below the server's API root, through its route.
  std::string api_url(std::string_view path) const;
  // A request for `path` carrying the current token as a bearer header kept out of every
  // diagnostic; without a token, no Authorization header.
  http::Request request(std::string method, std::string_view path);

  const codec::Ulid server_id;
  const std::string server;
  const std::string device_name;
  const RouteResolver routes;
  const SharedKeychain keychain;
  const std::shared_ptr<runtime::BlockingPool> blocking;
  const http::Client http;

 private:
  runtime::Guarded<std::string> token_;
  const RenewalListener on_renewed_;
  const std::shared_ptr<const DeviceRenewal> renewal_;
};

// Builds the session of the server record: the token from the keychain entry "token:" and the
// url without its trailing "/" (empty when there is none), the state's routes, renewal slot
// and a listener on the current executor. A keychain failure is passed on.
runtime::asio::awaitable<Result<std::shared_ptr<DeviceSession>, ShellError>> open_device_session(
    std::shared_ptr<AppState> state, ServerRecord server);

// The renewal of the state's sessions, from the source it was built with; empty without one.
std::shared_ptr<const DeviceRenewal> device_renewal(const std::shared_ptr<AppState>& state);

}  // namespace nimbrel::app
