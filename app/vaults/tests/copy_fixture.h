#pragma once
// A state with one server and vaults on it, and copies opened as at start.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/tests/state_test_support.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_lookup.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app::testing {

inline constexpr std::string_view server_url = "http://127.0.0.1:9";
inline constexpr std::string_view server_id = "01HZX3Q7N7B0V5Y8K4W2C6M9AC";
inline constexpr std::string_view vault_a = "01HZX3Q7N7B0V5Y8K4W2C6M9AB";
inline constexpr std::string_view vault_b = "01HZX3Q7N7B0V5Y8K4W2C6M9AD";

inline nlohmann::json membership(std::string_view role, std::string_view via, std::string_view name = "Notes") {
  return {{"role", role}, {"via", via}, {"name", name}, {"home", {{"serverId", server_id}, {"name", "home"}}}};
}

struct CopyFixture : ::testing::Test, StateFixture {
  SharedState state;

  ~CopyFixture() override { stop_state(); }

  // Closes the copies and waits for every task to let go of the state (copies closed earlier
  // included), so that no frame is left waiting on the pool or the runner when they go; then
  // stops the pool. Runs once.
  void stop_state() {
    if (stopped_) return;
    stopped_ = true;
    if (state) {
      for (const codec::Ulid& id : state->stores->open_ids()) wait(close_copy_and_wait(*state, id));
      // A loaded machine (sanitizer builds side by side) can take seconds to finish a catch-up.
      for (int waited = 0; waited < 6000 && state.use_count() > 1; ++waited) {
        wait(runtime::sleep_for(std::chrono::milliseconds(10)));
      }
      state.reset();
    }
    pool->stop();
    pool->join();
  }

  VaultRecord copy_record(std::string_view id, nlohmann::json summary = membership("owner", "owner")) {
    VaultRecord record;
    record.id = ulid(id);
    record.server = std::string(server_url);
    record.local_path = (dir / ("copy-" + std::string(id))).string();
    record.summary = std::move(summary);
    return record;
  }

  // Builds the state over the records and opens the copies as the start does.
  void start(std::vector<VaultRecord> records, bool headless = true) {
    Prefs prefs;
    prefs.servers.push_back(server_record(std::string(server_url), server_id));
    state = make(std::move(prefs), std::move(records), headless);
    wait(open_all_copies(state));
  }

  bool stopped_ = false;
};

}  // namespace nimbrel::app::testing
