/*
 * Builds an application state by hand, with one server record, one owned vault and an in-memory
 * keychain, so commands can run in-process without signing in. The vault record and the server
 * record refer to each other by address and server id, and both must stay in step.
 */
#pragma once
// The application's state for an in-process command benchmark: one owned vault whose local
// copy is the folder given, its server never reached, secrets in memory.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "app/state/app_state.h"
#include "app/state/keychain.h"
#include "platform/keychain/map_keychain.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::bench {

inline std::shared_ptr<app::AppState> owned_vault_state(std::string_view vault_text, const std::filesystem::path& copy,
                                                        const std::filesystem::path& data_dir,
                                                        std::shared_ptr<runtime::BlockingPool> pool) {
  // Without an HTTP client there is no state, and the caller gets null to check for.
  auto client = http::Client::create();
  if (!client) return nullptr;
  app::VaultRecord record;
  record.id = *codec::Ulid::parse(vault_text);
  record.server = "http://127.0.0.1:9";
  record.local_path = copy.string();
  // The serverId here is the same text parsed into server.server_id below.
  record.summary = {{"role", "owner"}, {"via", "owner"}, {"name", "v"}, {"home", {{"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"}}}};
  app::Prefs prefs;
  app::ServerRecord server;
  server.url = record.server;
  server.server_id = *codec::Ulid::parse("01HZX3Q7N7B0V5Y8K4W2C6M9AC");
  server.name = "s";
  server.username = "u";
  prefs.servers.push_back(server);
  app::AppStateParts parts{.data_dir = data_dir,
                           .keychain = std::make_shared<keychain::MemoryKeychain>(),
                           .blocking = std::move(pool),
                           .http = std::move(*client),
                           .events = nullptr,
                           .prefs = std::move(prefs),
                           .registry = {record},
                           .chat_db = nullptr,
                           .rendezvous = std::nullopt,
                           .headless = true,
                           .now = codec::UtcTime(std::chrono::system_clock::now())};
  // The folder is made before the state is constructed, and while parts still holds the path: the
  // next line moves parts away.
  std::filesystem::create_directories(parts.data_dir);
  return std::make_shared<app::AppState>(std::move(parts));
}

}  // namespace nimbrel::bench
