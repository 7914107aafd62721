#pragma once
// A state with one server and vaults on it, copies opened as at start, and the commands run
// through the command table as both dispatchers run them.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/run_command.h"
#include "app/tests/state_test_support.h"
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

struct VaultFixture : ::testing::Test, StateFixture {
  SharedState state;

  ~VaultFixture() override { stop_state(); }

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

  CommandResult run(std::string_view name, nlohmann::json args) {
    return wait(commands::run_command(state, name, std::move(args)));
  }
  nlohmann::json ok(std::string_view name, nlohmann::json args) {
    auto answer = run(name, args);
    EXPECT_TRUE(answer.has_value()) << name << " " << args.dump() << ": "
                                    << (answer ? "" : answer.error().message);
    return answer ? *answer : nlohmann::json();
  }
  // "code: message" of a failed command; "ok" when it succeeded.
  std::string error(std::string_view name, nlohmann::json args) {
    auto answer = run(name, std::move(args));
    if (answer) return "ok";
    return std::string(to_text(answer.error().code)) + ": " + answer.error().message;
  }

  nlohmann::json write(std::string_view vault, std::string_view path, std::string_view text) {
    return ok("fs_write", {{"vault", vault}, {"path", path}, {"text", text}});
  }
};

}  // namespace nimbrel::app::testing
