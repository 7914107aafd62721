#include "app/messages/link_history.h"

#include "app/messages/engine_table.h"
#include "libs/e2e/message_records.h"

namespace nimbrel::app::messages {

runtime::asio::awaitable<nlohmann::json> export_link_history(SharedState state) {
  nlohmann::json handover = nlohmann::json::object();
  for (const ServerRecord& server : state->prefs().servers) {
    auto engine = co_await mls_engine(state, server.url);
    if (!engine) continue;
    auto held = co_await (*engine)->lock.lock();
    if (!held) continue;
    auto history = (*engine)->engine.export_history();
    if (!history) continue;
    handover[server.url] = e2e::history_to_value(*history);
  }
  co_return e2e::trim_history(std::move(handover));
}

runtime::asio::awaitable<std::size_t> import_link_history(SharedState state, nlohmann::json handover) {
  std::size_t total = 0;
  if (!handover.is_object()) co_return total;
  for (auto& [server, value] : handover.items()) {
    auto history = e2e::history_from_value(value);
    if (!history) continue;
    auto engine = co_await mls_engine(state, server);
    if (!engine) continue;
    auto held = co_await (*engine)->lock.lock();
    if (!held) continue;
    if (auto imported = (*engine)->engine.import_history(std::move(*history))) total += *imported;
  }
  co_return total;
}

}  // namespace nimbrel::app::messages
