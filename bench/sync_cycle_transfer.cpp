// Whole sync cycles (run_sync_cycle, in process) against the loopback fake server: device A
// pushes, then device B pulls, first 10,000 pages of 2 KiB, then one 1 GiB file. The
// baseline is one curl process (-K) moving the same files through the server's plain blob
// route, one request per file; for the big file curl's fetch is followed by a sync of its
// file, as a durable download must be. Goals: throughput ratio >= 0.4 up and >= 0.5 down for
// the pages (a cycle makes three requests per new page and a durable store write per pulled
// one), >= 1.5 up and >= 0.8 down for the big file. NIMBREL_BENCH_PAGES and
// NIMBREL_BENCH_SYNC_MIB set other sizes.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/bench_support.h"
#include "bench/sync_copy.h"
#include "libs/syncclient/client/sync_client.h"
#include "libs/syncclient/http/http_vault_api.h"
#include "libs/vaultstore/open_store.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/fake_server.h"

namespace nb = nimbrel::bench;
namespace sc = nimbrel::syncclient;
namespace vs = nimbrel::vaultstore;

namespace {

struct Device {
  std::string id, token;
};

// One device's copy, with the cycle's measure.
struct Copy : nb::SyncCopy {
  bool open(nimbrel::runtime::IoRunner& runner, nimbrel::fakeserver::FakeServer& server, const Device& device,
            nimbrel::codec::Ulid vault, const nb::fs::path& root, const nb::fs::path& home) {
    return SyncCopy::open(runner, server, device.id, device.token, vault, root, home);
  }

  // The cycle's wall time, or a negative number when it failed.
  double cycle(nimbrel::runtime::IoRunner& runner) {
    const auto start = nb::Clock::now();
    auto report = runner.block_on(sc::run_sync_cycle(*client));
    if (!report || !*report) {
      std::fprintf(stderr, "cycle failed: %s\n", report ? (*report).error().message().c_str() : "task");
      return -1;
    }
    return nb::seconds_since(start);
  }
};

// One curl process sending (or fetching) every file through the blob route.
nb::ProgramRun curl_files(const std::string& url, const std::vector<nb::fs::path>& files, bool upload,
                          const nb::fs::path& config, const nb::fs::path& out_dir) {
  std::ofstream cfg(config);
  for (std::size_t i = 0; i < files.size(); ++i) {
    cfg << "url = \"" << url << "/bench/blob/f" << i << "\"\n";
    if (upload) cfg << "upload-file = \"" << files[i].string() << "\"\n";
    else cfg << "output = \"" << (out_dir / ("f" + std::to_string(i))).string() << "\"\n";
  }
  cfg.close();
  return nb::timed_run({"curl", "-sS", "-f", "-K", config.string()});
}

struct Ratios {
  double push = 0, pull = 0;
  double push_s = 0, pull_s = 0, curl_up_s = 0, curl_down_s = 0;
};

// A pushes what lies in its folder, B pulls it into an empty one; then curl moves the same
// files up and down, its fetches synced to the disk after it when `sync_fetched`.
std::optional<Ratios> measure(nimbrel::runtime::IoRunner& runner, nimbrel::fakeserver::FakeServer& server,
                              const Device& a, const Device& b, const std::string& vault_text,
                              const nb::fs::path& dir, const std::vector<nb::fs::path>& files, bool sync_fetched) {
  const auto vault = *nimbrel::codec::Ulid::parse(vault_text);
  Copy first, second;
  nb::fs::create_directories(dir / "b");
  if (!first.open(runner, server, a, vault, dir / "a", dir / "home-a") ||
      !second.open(runner, server, b, vault, dir / "b", dir / "home-b"))
    return std::nullopt;
  const double push = first.cycle(runner);
  const double pull = second.cycle(runner);
  if (push < 0 || pull < 0) return std::nullopt;
  nb::fs::create_directories(dir / "curl");
  auto up = curl_files(server.url(), files, true, dir / "up.cfg", dir / "curl");
  auto down = curl_files(server.url(), files, false, dir / "down.cfg", dir / "curl");
  for (std::size_t i = 0; sync_fetched && down.ok && i < files.size(); ++i) {
    const double synced = nb::sync_file(dir / "curl" / ("f" + std::to_string(i)));
    down.ok = synced >= 0;
    down.wall += synced;
  }
  if (!up.ok || !down.ok) {
    std::fprintf(stderr, "curl failed\n");
    return std::nullopt;
  }
  return Ratios{up.wall / push, down.wall / pull, push, pull, up.wall, down.wall};
}

}  // namespace

int main() {
  setenv("NO_PROXY", "127.0.0.1", 1);
  const char* pages_text = std::getenv("NIMBREL_BENCH_PAGES");
  const char* mib_text = std::getenv("NIMBREL_BENCH_SYNC_MIB");
  const std::size_t pages = pages_text ? std::strtoul(pages_text, nullptr, 10) : 10000;
  const std::uint64_t big = std::uint64_t(mib_text ? std::atoi(mib_text) : 1024) << 20;

  nimbrel::fakeserver::FakeServer server;
  Device a, b;
  std::string page_vault, big_vault;
  server.with_model([&](nimbrel::fakeserver::Model& m) {
    auto user = m.add_user("bench");
    a.id = m.add_device(user, "alpha");
    a.token = m.issue_token(a.id);
    b.id = m.add_device(user, "beta");
    b.token = m.issue_token(b.id);
    page_vault = m.add_vault("Pages", user);
    big_vault = m.add_vault("Big", user);
  });
  nimbrel::runtime::IoRunner runner{4};

  nb::TempDir temp("sync-cycle");
  std::vector<nb::fs::path> page_files;
  for (std::size_t i = 0; i < pages; ++i) {
    auto path = temp.path() / "pages" / "a" / ("p" + std::to_string(i / 100)) / (std::to_string(i) + ".md");
    nb::fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << nb::page_text(i, 2048);
    page_files.push_back(path);
  }
  auto small = measure(runner, server, a, b, page_vault, temp.path() / "pages", page_files, false);
  if (!small) return 1;
  std::printf("%zu pages of 2 KiB: push ratio %.2f, pull ratio %.2f against curl -K (goal >= 0.4 / >= 0.5)\n", pages,
              small->push, small->pull);
  std::printf("  push %.2f s, pull %.2f s, curl up %.2f s, curl down %.2f s\n", small->push_s, small->pull_s,
              small->curl_up_s, small->curl_down_s);

  nb::fs::create_directories(temp.path() / "big" / "a");
  const auto big_file = temp.path() / "big" / "a" / "big.bin";
  if (!nb::write_pseudo_random(big_file, big)) return 1;
  auto large = measure(runner, server, a, b, big_vault, temp.path() / "big", {big_file}, true);
  if (!large) return 1;
  std::printf("one file of %.0f MiB: push ratio %.2f, pull ratio %.2f against curl, its fetch synced (goal >= 1.5 / >= 0.8)\n",
              double(big >> 20), large->push, large->pull);
  std::printf("  push %.2f s, pull %.2f s, curl up %.2f s, curl down %.2f s\n", large->push_s, large->pull_s,
              large->curl_up_s, large->curl_down_s);
  return 0;
}
