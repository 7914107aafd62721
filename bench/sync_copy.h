// One device's copy of a vault for the sync benchmarks: its folder, opened as a store (files
// already there are indexed before any cycle, as the rescan of a real open would), and a sync
// client of its own against the fake server.
#pragma once

#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "bench/fixed_token.h"
#include "libs/syncclient/client/sync_client.h"
#include "libs/syncclient/http/http_vault_api.h"
#include "libs/vaultstore/open_store.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/fake_server.h"

namespace nimbrel::bench {

struct SyncCopy {
  std::shared_ptr<runtime::BlockingPool> pool = std::make_shared<runtime::BlockingPool>(4);
  std::shared_ptr<vaultstore::StoreRegistry> registry = std::make_shared<vaultstore::StoreRegistry>(*pool);
  std::shared_ptr<syncclient::SyncClient> client;

  bool open(runtime::IoRunner& runner, fakeserver::FakeServer& server, const std::string& device,
            const std::string& token, codec::Ulid vault, const fs::path& root, const fs::path& home) {
    fs::create_directories(root);
    auto opened = vaultstore::open_store(root, vault);
    if (!opened || !registry->insert(vault, opened->store)) return false;
    auto state = runner.block_on(syncclient::SyncState::open(*pool, home / "sync.db"));
    if (!state || !*state) return false;
    auto tokens = std::make_shared<FixedToken>();
    tokens->value = token;
    auto http = nimbrel::http::Client::create();
    if (!http) return false;
    syncclient::CopyIdentity identity;
    identity.vault = vault;
    identity.root = root;
    identity.sync_db = home / "sync.db";
    identity.device_name = "bench";
    identity.device_id = *codec::Ulid::parse(device);
    client = std::make_shared<syncclient::SyncClient>(syncclient::SyncClientParts{
        std::move(identity), syncclient::HttpVaultApi::create(*http, server.url(), vault, tokens),
        std::move(**state), registry, pool, syncclient::SyncStatus{}});
    return true;
  }
};

}  // namespace nimbrel::bench
