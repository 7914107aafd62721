// Chunking a 1 GiB file (cut points, every chunk's hash and the whole file's hash) against
// `b3sum --num-threads 1` hashing the same file once, both with the file in the page cache;
// best of several runs each.
#include <algorithm>
#include <cstdio>

#include "bench/bench_support.h"
#include "libs/contracts/chunker.h"

namespace {

using namespace nimbrel::bench;
using nimbrel::contracts::chunk_file;

constexpr std::uint64_t file_size = 1ull << 30;
constexpr int runs = 5;
constexpr double goal = 1.3;

}  // namespace

int main() {
  TempDir dir("chunking");
  if (dir.path().empty()) {
    std::fprintf(stderr, "chunking bench: cannot create a temporary folder\n");
    return 1;
  }
  const fs::path file = dir.path() / "random.bin";
  if (!write_pseudo_random(file, file_size)) {
    std::fprintf(stderr, "chunking bench: cannot write %s\n", file.c_str());
    return 1;
  }

  // Warm the page cache and check that both sides agree before timing anything.
  const auto first = chunk_file(file);
  const auto reference = b3sum(file);
  if (!first || !reference) {
    std::fprintf(stderr, "chunking bench: %s failed\n", first ? "b3sum" : "chunk_file");
    return 1;
  }
  if (first->hash.as_str() != *reference) {
    std::fprintf(stderr, "chunking bench: hashes differ: ours %s, b3sum %s\n",
                 first->hash.as_str().c_str(), reference->c_str());
    return 1;
  }

  double ours_best = 1e9, b3sum_best = 1e9;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    const auto chunks = chunk_file(file);
    ours_best = std::min(ours_best, seconds_since(start));
    if (!chunks || *chunks != *first) return 1;

    start = Clock::now();
    if (!b3sum(file)) return 1;
    b3sum_best = std::min(b3sum_best, seconds_since(start));
  }

  const double gib = static_cast<double>(file_size) / (1ull << 30);
  const double ratio = ours_best / b3sum_best;
  std::printf("Chunking a 1 GiB file in the page cache against b3sum -t 1, best of %d\n", runs);
  std::printf("  file hash        %s (b3sum agrees)\n", reference->c_str());
  std::printf("  chunks           %zu, %.0f KiB on average\n", first->chunks.size(),
              static_cast<double>(file_size) / static_cast<double>(first->chunks.size()) / 1024);
  std::printf("  chunk_file       %.3f s  %.2f GiB/s\n", ours_best, gib / ours_best);
  std::printf("  b3sum -t 1       %.3f s  %.2f GiB/s\n", b3sum_best, gib / b3sum_best);
  std::printf("  ratio our_time / b3sum_time = %.2f (goal <= %.1f: %s)\n", ratio, goal,
              ratio <= goal ? "met" : "NOT met");
  return 0;
}
