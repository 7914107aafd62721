#pragma once
// A state with open copies made by hand (no store, no server), an io context that the test
// runs on its own thread, and a sync client for loops whose cycles the test counts.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "app/state/tests/state_test_support.h"
#include "app/vaults/open_copy.h"
#include "libs/syncclient/client/sync_client.h"
#include "libs/syncclient/state/sync_state.h"
#include "testing/settle.h"

namespace nimbrel::app::background::testing {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

struct BackgroundFixture : app::testing::StateFixture {
  boost::asio::io_context io;

  void settle() { nimbrel::testing::settle(io); }

  // Publishes an open copy of `vault` on `server`, without store or engine.
  std::shared_ptr<OpenCopy> open_by_hand(AppState& state, codec::Ulid vault, std::string server) {
    auto copy = std::make_shared<OpenCopy>(dir / vault.to_string(), vault, std::move(server), false, nullptr,
                                           state.pause.paused.subscribe(), nullptr);
    if (auto copies = state.copies.write()) (**copies)[vault] = copy;
    return copy;
  }

  // An engine whose cycles the test replaces: its store is not open, its server never asked.
  std::shared_ptr<syncclient::SyncClient> client(AppState& state, codec::Ulid vault) {
    auto opened = wait(syncclient::SyncState::open(*state.blocking, dir / (vault.to_string() + ".db")));
    EXPECT_TRUE(opened);
    syncclient::CopyIdentity identity;
    identity.vault = vault;
    identity.root = dir / vault.to_string();
    identity.sync_db = dir / (vault.to_string() + ".db");
    identity.device_name = "laptop";
    identity.device_id = codec::Ulid::generate();
    return std::make_shared<syncclient::SyncClient>(syncclient::SyncClientParts{.identity = std::move(identity),
                                                                               .api = nullptr,
                                                                               .state = std::move(*opened),
                                                                               .store = state.stores,
                                                                               .pool = state.blocking,
                                                                               .status = {}});
  }
};

}  // namespace nimbrel::app::background::testing
