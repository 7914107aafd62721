/*
 * Keeps three maps keyed by server URL, for routes, tunnels and reasons, each behind its own lock.
 * When a lock cannot be had, an operation changes nothing and a lookup answers none.
 */
#include "app/state/app_state.h"

namespace nimbrel::app {

namespace {
std::string_view trimmed(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}
}  // namespace

bool TunnelTable::set_route(std::string_view url, std::optional<std::string_view> base) {
  auto lock = routes->write();
  if (!lock) return false;
  auto& map = **lock;
  const std::string key(trimmed(url));
  if (!base) return map.erase(key) > 0;
  // An existing entry is left untouched here, so its old base can still be compared below.
  auto [at, inserted] = map.try_emplace(key, *base);
  if (inserted) return true;
  if (at->second == *base) return false;
  at->second = std::string(*base);
  return true;
}

void TunnelTable::remove_tunnel(std::string_view url) {
  // This call releases the route lock before the tunnel lock is taken, so the two are never held
  // together here.
  set_route(url, std::nullopt);
  auto lock = tunnels.lock();
  if (!lock) return;
  auto& map = **lock;
  if (auto at = map.find(std::string(url)); at != map.end()) map.erase(at);
}

void TunnelTable::set_reason(std::string_view url, std::optional<std::string_view> text) {
  auto lock = reasons.write();
  if (!lock) return;
  auto& map = **lock;
  if (!text) {
    map.erase(std::string(url));
    return;
  }
  map.insert_or_assign(std::string(url), std::string(*text));
}

// Returns a copy, so the text stays valid once the lock is released.
std::optional<std::string> TunnelTable::reason(std::string_view url) {
  auto lock = reasons.read();
  if (!lock) return std::nullopt;
  const auto& map = **lock;
  const auto at = map.find(std::string(url));
  if (at == map.end()) return std::nullopt;
  return at->second;
}

}  // namespace nimbrel::app
