// upload_chunks, then download_chunks, of a 1 GiB pseudo-random file through the fake
// server, against curl sending and fetching the same file through the server's plain blob
// route (which also hashes what it receives). A download is kept only once it is on the
// disk, so curl's fetch is followed by a sync of its file. Goal: throughput ratio >= 0.8
// each way. NIMBREL_BENCH_SYNC_MIB sets another size.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/bench_support.h"
#include "bench/fixed_token.h"
#include "libs/syncclient/http/http_vault_api.h"
#include "libs/syncclient/state/sync_state.h"
#include "libs/syncclient/transfer/download.h"
#include "libs/syncclient/transfer/upload.h"
#include "libs/vaultstore/open_store.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/fake_server.h"

namespace nb = nimbrel::bench;
namespace sc = nimbrel::syncclient;
namespace vs = nimbrel::vaultstore;

// The upload must come first, because the download fetches what it left on the server. The curl
// pair follows the same order on a separate route.
int main() {
  setenv("NO_PROXY", "127.0.0.1", 1);
  const char* mib_text = std::getenv("NIMBREL_BENCH_SYNC_MIB");
  // The widening comes before the shift: 1024 gives 1073741824 bytes, while 2048 shifted as a
  // 32-bit int would overflow.
  const std::uint64_t size = std::uint64_t(mib_text ? std::atoi(mib_text) : 1024) << 20;
  nb::TempDir temp("sync-transfer");
  // The upload reads straight from this folder, and the download writes into the other one through
  // a store, so the two never meet on the same file.
  const auto source = temp.path() / "a";
  const auto target = temp.path() / "b";
  nb::fs::create_directories(source);
  nb::fs::create_directories(target);
  if (!nb::write_pseudo_random(source / "big.bin", size)) return 1;

  nimbrel::fakeserver::FakeServer server;
  std::string token, vault_text;
  server.with_model([&](nimbrel::fakeserver::Model& m) {
    auto user = m.add_user("bench");
    token = m.issue_token(m.add_device(user, "bench"));
    vault_text = m.add_vault("Bench", user);
  });
  const auto vault = *nimbrel::codec::Ulid::parse(vault_text);
  auto tokens = std::make_shared<nb::FixedToken>();
  tokens->value = token;
  auto client = nimbrel::http::Client::create();
  if (!client) return 1;
  auto api = sc::HttpVaultApi::create(*client, server.url(), vault, tokens);
  nimbrel::runtime::IoRunner runner{4};
  nimbrel::runtime::BlockingPool pool{4};

  // Only the call itself lies between the two clock readings; the server, the clients and the pool
  // are ready by now.
  auto start = nb::Clock::now();
  auto up = runner.block_on(sc::upload_chunks(pool, api, source, "big.bin", 0));
  const double upload = nb::seconds_since(start);
  // Beyond the two result layers, the outcome must be Written. With any other outcome the download
  // below could not be measured against this file.
  if (!up || !*up || !std::holds_alternative<sc::Written>((*up)->outcome)) {
    std::fprintf(stderr, "upload failed\n");
    return 1;
  }

  // The store, its registry and the sync state are set up between the two measures, so their cost
  // counts for neither. The folder and the database are new, so the download finds no earlier copy
  // or record.
  auto opened = vs::open_store(target, vault);
  if (!opened) return 1;
  vs::StoreRegistry registry{pool};
  if (!registry.insert(vault, opened->store)) return 1;
  auto state = runner.block_on(sc::SyncState::open(pool, temp.path() / "sync.db"));
  if (!state || !*state) return 1;
  vs::WriteIntent intent;
  intent.origin = nimbrel::contracts::ChangeOrigin::replica();
  start = nb::Clock::now();
  auto down = runner.block_on(sc::download_chunks(pool, intent, api, registry, vault, **state, "big.bin"));
  const double download = nb::seconds_since(start);
  // After the three layers of the result, the file on the disk is hashed again and compared with
  // the hash the upload reported. This happens after the clock has stopped, so the check costs the
  // download nothing.
  if (!down || !*down || !**down || nb::b3sum(target / "big.bin") != (*up)->file.hash.as_str()) {
    std::fprintf(stderr, "download failed\n");
    return 1;
  }

  const std::string blob = server.url() + "/bench/blob/big";
  // With -f curl exits with an error on an HTTP failure, so an error page is not taken for a
  // finished transfer. The fetch has to follow the upload to the same address.
  auto put = nb::timed_run({"curl", "-sS", "-f", "-T", (source / "big.bin").string(), blob});
  auto get = nb::timed_run({"curl", "-sS", "-f", "-o", (temp.path() / "curl.bin").string(), blob});
  const double synced = nb::sync_file(temp.path() / "curl.bin");
  // A negative sync time means failure. It is checked before being added to the fetch's time,
  // which it would otherwise shorten.
  if (!put.ok || !get.ok || synced < 0) {
    std::fprintf(stderr, "curl failed\n");
    return 1;
  }
  get.wall += synced;
  const double mib = double(size >> 20);
  // Both sides move the same size, so the ratio is curl's time over ours: 2.0 s for curl and 2.5 s
  // for upload_chunks give 0.80, just at the goal.
  std::printf("%.0f MiB up: upload_chunks %.1f MiB/s, curl -T %.1f MiB/s, ratio %.2f (goal >= 0.8)\n", mib,
              mib / upload, mib / put.wall, put.wall / upload);
  std::printf("%.0f MiB down: download_chunks %.1f MiB/s, curl -o + fsync %.1f MiB/s (its fsync %.2f s), ratio %.2f "
              "(goal >= 0.8)\n",
              mib, mib / download, mib / get.wall, synced, get.wall / download);
  return 0;
}
