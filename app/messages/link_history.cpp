/*
 * Collects and restores message history account by account, holding one engine at a time and
 * passing over an account at its first failure. The server URL is the key on both sides, so a
 * history is imported only where this device can get an engine for that URL.
 */
#include "app/messages/link_history.h"

#include "app/messages/held_engine.h"
#include "libs/e2e/message_records.h"

namespace nimbrel::app::messages {

runtime::asio::awaitable<nlohmann::json> export_link_history(SharedState state) {
  nlohmann::json handover = nlohmann::json::object();
  for (const ServerRecord& server : state->prefs().servers) {
    auto held = co_await hold_engine(state, server.url);
    if (!held) continue;
    auto history = (*held)->export_history();
    if (!history) continue;
    handover[server.url] = e2e::history_to_value(*history);
  }
  co_return e2e::trim_history(std::move(handover));
}

runtime::asio::awaitable<std::size_t> import_link_history(SharedState state, nlohmann::json handover) {
  std::size_t total = 0;
  if (!handover.is_object()) co_return total;
  for (auto& [server, value] : handover.items()) {
    // Converted before an engine is asked for, so a value that does not read opens nothing.
    auto history = e2e::history_from_value(value);
    if (!history) continue;
    auto held = co_await hold_engine(state, server);
    if (!held) continue;
    if (auto imported = (*held)->import_history(std::move(*history))) total += *imported;
  }
  co_return total;
}

}  // namespace nimbrel::app::messages
