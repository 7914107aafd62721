#include "app/servers/app_tunnel_seam.h"

#include "app/state/keychain_task.h"
#include "app/server_access/server_api.h"

namespace nimbrel::app {

runtime::asio::awaitable<void> clear_tunnel_prefs(SharedState state, std::string url) {
  if (state->stop_app_tunnel) co_await state->stop_app_tunnel(state, url);
  (void)change_prefs(*state, [&](Prefs& prefs) { prefs.app_tunnels.erase(url); });
  (void)co_await keychain_delete(*state->blocking, state->keychain, wireguard_entry(url));
}

nlohmann::json tunnel_status_report(AppState& state, std::string_view url, bool tunnels_off) {
  nlohmann::json report{{"server", url},
                        {"state", "off"},
                        {"carrying", has_route(*state.tunnels.routes, url)},
                        {"linked", false}};
  const Prefs prefs = state.prefs();
  if (const auto record = prefs.app_tunnels.find(std::string(url)); record != prefs.app_tunnels.end()) {
    report["tunnelIp"] = record->second.address;
  }
  report["reason"] = tunnels_off ? "the in-app tunnel is turned off on this device (NIMBREL_TUNNEL=off)"
                                 : "not set up; log in to the server again to set it up";
  return report;
}

}  // namespace nimbrel::app
