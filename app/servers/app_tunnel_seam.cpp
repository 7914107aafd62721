/*
 * Stops a server's tunnel before its settings record and keychain entry go, and carries on when
 * either removal reports an error.
 */
#include "app/servers/app_tunnel_seam.h"

#include "app/state/keychain_task.h"
#include "app/server_access/server_api.h"

namespace nimbrel::app {

runtime::asio::awaitable<void> clear_tunnel_prefs(SharedState state, std::string url) {
  // The stop slot may be empty; both removals run all the same.
  if (state->stop_app_tunnel) co_await state->stop_app_tunnel(state, url);
  (void)co_await change_prefs_on_pool(state, [&](Prefs& prefs) { prefs.app_tunnels.erase(url); });
  (void)co_await keychain_delete(*state->blocking, state->keychain, wireguard_entry(url));
}

}  // namespace nimbrel::app
