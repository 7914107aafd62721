// Rescan of an unchanged vault of 100,000 small files against a plain stat walk
// of the same tree (find printing size and last-write time). Goal: ratio <= 1.5.
#include <cstdio>
#include <fstream>
#include <memory>

#include "bench/bench_support.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"

namespace nb = nimbrel::bench;
namespace vs = nimbrel::vaultstore;

int main() {
  constexpr int folders = 100, per_folder = 1000, repeats = 5;
  nb::TempDir temp("rescan");
  if (temp.path().empty()) return 1;
  const auto root = temp.path() / "vault";

  auto start = nb::Clock::now();
  for (int f = 0; f < folders; ++f) {
    const auto folder = root / ("folder" + std::to_string(f));
    nb::fs::create_directories(folder);
    for (int i = 0; i < per_folder; ++i) {
      std::ofstream(folder / ("note" + std::to_string(i) + ".md")) << "# note " << f << "/" << i << "\n";
    }
  }
  std::printf("set-up: %d files in %.1f s", folders * per_folder, nb::seconds_since(start));
  start = nb::Clock::now();
  const auto vault_id = *nimbrel::codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  auto opened = vs::open_store(root, vault_id);
  if (!opened) {
    std::fprintf(stderr, "open_store: %s\n", opened.error().message().c_str());
    return 1;
  }
  std::printf(", first index build %.1f s\n", nb::seconds_since(start));

  nimbrel::runtime::IoRunner runner{1};
  nimbrel::runtime::BlockingPool pool{2};
  vs::StoreRegistry registry{pool};
  if (!registry.insert(vault_id, opened->store)) return 1;

  // Files written shortly before a rescan began are read by the next one too (a change in
  // the same millisecond would not show in their times); this one settles them, untimed.
  if (auto settled = runner.block_on(registry.rescan(vault_id)); !settled || !*settled) return 1;

  double store_best = 1e9, find_best = 1e9;
  for (int r = 0; r < repeats; ++r) {
    start = nb::Clock::now();
    auto changes = runner.block_on(registry.rescan(vault_id));
    const double store = nb::seconds_since(start);
    if (!changes || !*changes || !(*changes)->empty()) {
      std::fprintf(stderr, "rescan failed or found changes in an unchanged vault\n");
      return 1;
    }
    start = nb::Clock::now();
    if (!nb::run_quiet({"find", root.string(), "-printf", "%s %T@\n"})) return 1;
    const double find = nb::seconds_since(start);
    store_best = std::min(store_best, store);
    find_best = std::min(find_best, find);
  }
  std::printf("rescan of an unchanged vault: %.3f s; find stat walk: %.3f s; ratio %.2f (goal <= 1.5)\n",
              store_best, find_best, store_best / find_best);
  return 0;
}
