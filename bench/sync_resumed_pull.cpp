// A pull resumed after one was killed halfway, against a whole pull, both whole sync cycles
// (run_sync_cycle, in process) against the loopback fake server. The server holds files from
// another device, first 4,000 pages of 2 KiB, then 64 files of 900 KiB (fetched whole ahead,
// each staged and synced); one device pulls them into an empty folder, another into a folder
// that already holds every other file with the server's content, unrecorded, as a killed pull
// leaves it. Goal: the resumed pull takes at most the time of the whole one (ratio <= 1.0),
// and no more than the fetch-ahead bound plus the apply's own request are in flight at once.
// NIMBREL_BENCH_PAGES and NIMBREL_BENCH_LARGE set other counts.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/bench_support.h"
#include "bench/sync_copy.h"
#include "libs/syncclient/client/sync_client.h"
#include "libs/syncclient/http/http_vault_api.h"
#include "libs/syncclient/transfer/fetch_ahead.h"
#include "libs/vaultstore/open_store.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_routes.h"

namespace nb = nimbrel::bench;
namespace sc = nimbrel::syncclient;
namespace vs = nimbrel::vaultstore;

namespace {

// One device's copy, with the pull's measure.
struct Copy : nb::SyncCopy {
  // The cycle's wall time and downloads, or none when it failed.
  std::optional<std::pair<double, std::uint64_t>> cycle(nimbrel::runtime::IoRunner& runner) {
    const auto start = nb::Clock::now();
    auto report = runner.block_on(sc::run_sync_cycle(*client));
    if (!report || !*report) {
      std::fprintf(stderr, "cycle failed: %s\n", report ? (*report).error().message().c_str() : "task");
      return std::nullopt;
    }
    return std::pair{nb::seconds_since(start), (**report).downloads};
  }
};

std::string page_path(std::size_t index) { return "p" + std::to_string(index / 100) + "/" + std::to_string(index) + ".md"; }

struct Phase {
  double whole_s = 0, resumed_s = 0;
  std::uint64_t whole_downloads = 0, resumed_downloads = 0, resumed_entries = 0;
  int most_in_flight = 0;
};

std::optional<Phase> measure(nimbrel::runtime::IoRunner& runner, std::size_t files, std::size_t size,
                             const nb::fs::path& dir) {
  nimbrel::fakeserver::FakeServer server;
  std::string whole_id, whole_token, resumed_id, resumed_token, vault_text;
  server.with_model([&](nimbrel::fakeserver::Model& m) {
    auto user = m.add_user("bench");
    whole_id = m.add_device(user, "whole");
    whole_token = m.issue_token(whole_id);
    resumed_id = m.add_device(user, "resumed");
    resumed_token = m.issue_token(resumed_id);
    vault_text = m.add_vault("Pages", user);
    const auto writer = nimbrel::contracts::ChangeOrigin::device(nimbrel::codec::Ulid::generate());
    for (std::size_t i = 0; i < files; ++i) m.put_bytes(vault_text, page_path(i), nb::page_text(i, size), writer);
  });
  const auto vault = *nimbrel::codec::Ulid::parse(vault_text);

  Phase out;
  {
    Copy whole;
    if (!whole.open(runner, server, whole_id, whole_token, vault, dir / "whole", dir / "home-whole")) return std::nullopt;
    auto run = whole.cycle(runner);
    if (!run) return std::nullopt;
    out.whole_s = run->first;
    out.whole_downloads = run->second;
  }
  // What a pull killed halfway leaves: every other file placed, none recorded.
  for (std::size_t i = 0; i < files; i += 2) {
    const auto path = dir / "resumed" / page_path(i);
    nb::fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << nb::page_text(i, size);
  }
  Copy resumed;
  if (!resumed.open(runner, server, resumed_id, resumed_token, vault, dir / "resumed", dir / "home-resumed"))
    return std::nullopt;
  server.clear_log();  // the counters below are the resumed pull's alone
  auto run = resumed.cycle(runner);
  if (!run) return std::nullopt;
  const auto entries = server.stats("GET", nimbrel::fakeserver::FILE_ROUTE);
  out.resumed_s = run->first;
  out.resumed_downloads = run->second;
  out.resumed_entries = entries.requests;
  out.most_in_flight = entries.most_in_flight;
  return out;
}

void report(const char* what, std::size_t files, const Phase& p) {
  std::printf("%zu %s, half of them here: resumed pull / whole pull %.2f (goal <= 1.00)\n", files, what,
              p.resumed_s / p.whole_s);
  std::printf("  whole %.2f s (%llu downloads), resumed %.2f s (%llu downloads, %llu entries asked for)\n", p.whole_s,
              static_cast<unsigned long long>(p.whole_downloads), p.resumed_s,
              static_cast<unsigned long long>(p.resumed_downloads), static_cast<unsigned long long>(p.resumed_entries));
  std::printf("  most entry requests in flight %d (goal <= %zu)\n", p.most_in_flight, sc::AHEAD_FILES + 1);
}

}  // namespace

int main() {
  setenv("NO_PROXY", "127.0.0.1", 1);
  const char* pages_text = std::getenv("NIMBREL_BENCH_PAGES");
  const char* large_text = std::getenv("NIMBREL_BENCH_LARGE");
  const std::size_t pages = pages_text ? std::strtoul(pages_text, nullptr, 10) : 4000;
  const std::size_t large = large_text ? std::strtoul(large_text, nullptr, 10) : 64;
  nimbrel::runtime::IoRunner runner{4};
  nb::TempDir temp("sync-resumed");

  auto small = measure(runner, pages, 2048, temp.path() / "pages");
  if (!small) return 1;
  report("pages of 2 KiB", pages, *small);
  auto big = measure(runner, large, 900 << 10, temp.path() / "large");
  if (!big) return 1;
  report("files of 900 KiB", large, *big);
  return 0;
}
