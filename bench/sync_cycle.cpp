// A sync cycle of an unchanged copy of 100,000 small files against the fake server on
// loopback, against StoreRegistry::rescan of the same copy: the cycle adds to its rescan an
// empty manifest page and small reads. Goal: ratio <= 1.2. NIMBREL_BENCH_CYCLE_FOLDERS sets
// another number of folders of 1,000 files.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "bench/bench_support.h"
#include "bench/fixed_token.h"
#include "libs/syncclient/client/sync_client.h"
#include "libs/syncclient/http/http_vault_api.h"
#include "libs/syncclient/state/sync_state.h"
#include "libs/vaultstore/open_store.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/fake_server.h"

namespace nb = nimbrel::bench;
namespace sc = nimbrel::syncclient;
namespace vs = nimbrel::vaultstore;

// Builds the folder, indexes it, pushes it once and lets it settle, then times a cycle and a
// rescan in turn on the same store. A failed step returns 1 before any ratio is printed.
int main() {
  // Keeps requests to the loopback server away from a proxy set in the environment. It comes
  // first, before the server, the runner and the pool exist, because changing the environment
  // while other threads read it is a race.
  setenv("NO_PROXY", "127.0.0.1", 1);
  const char* folders_text = std::getenv("NIMBREL_BENCH_CYCLE_FOLDERS");
  const int folders = folders_text ? std::atoi(folders_text) : 100;
  // An odd number of repeats gives each median a single middle sample, the eighth of 15.
  constexpr int per_folder = 1000, repeats = 15;
  nb::TempDir temp("sync-cycle");
  if (temp.path().empty()) return 1;
  const auto root = temp.path() / "vault";

  auto start = nb::Clock::now();
  for (int f = 0; f < folders; ++f) {
    const auto folder = root / ("folder" + std::to_string(f));
    nb::fs::create_directories(folder);
    for (int i = 0; i < per_folder; ++i) {
      // The stream is a temporary, so each file is flushed and closed at the end of the statement.
      // The folder and file numbers make each text different, as in "# note 3/7", so no two files
      // share their content.
      std::ofstream(folder / ("note" + std::to_string(i) + ".md")) << "# note " << f << "/" << i << "\n";
    }
  }
  // Leaves the line open: the index build and the first cycle add their times to it. That is why
  // the error messages in between start with a line break.
  std::printf("set-up: %d files in %.1f s", folders * per_folder, nb::seconds_since(start));

  nimbrel::fakeserver::FakeServer server;
  std::string token, vault_text, device_text;
  // The order matters: the device and the vault need the user's id, and the token needs the
  // device's.
  server.with_model([&](nimbrel::fakeserver::Model& m) {
    auto user = m.add_user("bench");
    device_text = m.add_device(user, "bench");
    token = m.issue_token(device_text);
    vault_text = m.add_vault("Bench", user);
  });
  const auto vault = *nimbrel::codec::Ulid::parse(vault_text);

  nimbrel::runtime::IoRunner runner{2};
  auto pool = std::make_shared<nimbrel::runtime::BlockingPool>(2);
  auto registry = std::make_shared<vs::StoreRegistry>(*pool);
  start = nb::Clock::now();
  // The store is opened with the registry's own settings and then inserted under the vault's id,
  // the key that the rescan below uses.
  auto opened = vs::open_store(root, vault, registry->store_settings());
  if (!opened || !registry->insert(vault, opened->store)) {
    std::fprintf(stderr, "\nthe store did not open\n");
    return 1;
  }
  std::printf(", first index build %.1f s", nb::seconds_since(start));

  // The database lies beside the vault folder and not in it, so its writes do not show up as
  // changes in the tree being scanned.
  auto state = runner.block_on(sc::SyncState::open(*pool, temp.path() / "sync.db"));
  auto http = nimbrel::http::Client::create();
  if (!state || !*state || !http) return 1;
  auto tokens = std::make_shared<nb::FixedToken>();
  tokens->value = token;
  sc::CopyIdentity identity;
  identity.vault = vault;
  identity.root = root;
  identity.sync_db = temp.path() / "sync.db";
  identity.device_name = "bench";
  identity.device_id = *nimbrel::codec::Ulid::parse(device_text);
  // The client takes the state by move, so `state` must not be used after this. The registry is
  // shared, so the timed cycle and the timed rescan work on the same store.
  sc::SyncClient client(sc::SyncClientParts{.identity = identity,
                                            .api = sc::HttpVaultApi::create(*http, server.url(), vault, tokens),
                                            .state = std::move(**state),
                                            .store = registry,
                                            .pool = pool,
                                            .status = {}});

  // The first cycle sends every file; the second finds the copy in step. Neither is timed.
  start = nb::Clock::now();
  auto first = runner.block_on(sc::run_sync_cycle(client));
  // Three things can go wrong: the task, the cycle itself, or single files within a cycle that
  // otherwise succeeded. Files left unsent would give the timed cycles something to push.
  if (!first || !*first || (*first)->failed != 0) {
    std::fprintf(stderr, "\nthe first cycle failed\n");
    return 1;
  }
  std::printf(", first cycle (%llu pushed) %.1f s\n", static_cast<unsigned long long>((*first)->pushed),
              nb::seconds_since(start));
  // Unlike the first cycle, a failure here ends the run without a message.
  if (auto settled = runner.block_on(sc::run_sync_cycle(client)); !settled || !*settled) return 1;

  nb::Versus versus;
  for (int r = 0; r < repeats; ++r) {
    start = nb::Clock::now();
    auto cycle = runner.block_on(sc::run_sync_cycle(client));
    const double ours = nb::seconds_since(start);
    // A cycle that pushed or applied anything did not see an unchanged copy, and its time would
    // include transfers, so the run is given up instead of dropping the sample.
    if (!cycle || !*cycle || (*cycle)->pushed != 0 || (*cycle)->applied != 0) {
      std::fprintf(stderr, "the cycle failed or moved files in an unchanged copy\n");
      return 1;
    }
    start = nb::Clock::now();
    auto changes = runner.block_on(registry->rescan(vault));
    const double theirs = nb::seconds_since(start);
    // The layers are the task, the rescan's own result and its list of changes. The list must be
    // empty, or the baseline did more than look.
    if (!changes || !*changes || !(*changes)->empty()) {
      std::fprintf(stderr, "the rescan failed or found changes in an unchanged copy\n");
      return 1;
    }
    // Only a pair whose two halves passed their checks is added, so both medians rest on the same
    // rounds.
    versus.add({true, ours, 0}, {true, theirs, 0});
  }
  std::printf("no-change sync cycle: %.3f s; rescan: %.3f s; ratio %.2f (goal <= 1.2)\n", nb::median(versus.ours),
              nb::median(versus.theirs), versus.ratio());
  return 0;
}
