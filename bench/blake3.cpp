// Whole-file BLAKE3: our file hasher against `b3sum --num-threads 1` on the same 1 GiB
// file, both with the file in the page cache; best of several runs each.
#include <algorithm>
#include <cstdio>

#include "bench/bench_support.h"
#include "platform/crypto/blake3_file.h"

namespace {

using namespace nimbrel::bench;

constexpr std::uint64_t file_size = 1ull << 30;
constexpr int runs = 5;

}  // namespace

int main() {
  TempDir dir("blake3");
  if (dir.path().empty()) {
    std::fprintf(stderr, "blake3 bench: cannot create a temporary folder\n");
    return 1;
  }
  const fs::path file = dir.path() / "random.bin";
  if (!write_pseudo_random(file, file_size)) {
    std::fprintf(stderr, "blake3 bench: cannot write %s\n", file.c_str());
    return 1;
  }

  // Warm the page cache and check that both sides agree before timing anything.
  const auto ours_digest = nimbrel::crypto::blake3_file(file);
  const auto reference = b3sum(file);
  if (!ours_digest || !reference) {
    std::fprintf(stderr, "blake3 bench: %s failed\n", ours_digest ? "b3sum" : "blake3_file");
    return 1;
  }
  if (ours_digest->to_hex() != *reference) {
    std::fprintf(stderr, "blake3 bench: digests differ: ours %s, b3sum %s\n",
                 ours_digest->to_hex().c_str(), reference->c_str());
    return 1;
  }

  double ours_best = 1e9, b3sum_best = 1e9;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    const auto digest = nimbrel::crypto::blake3_file(file);
    ours_best = std::min(ours_best, seconds_since(start));
    if (!digest || *digest != *ours_digest) return 1;

    start = Clock::now();
    if (!b3sum(file)) return 1;
    b3sum_best = std::min(b3sum_best, seconds_since(start));
  }

  const double gib = static_cast<double>(file_size) / (1ull << 30);
  const double ratio = b3sum_best / ours_best;
  std::printf("BLAKE3 of a 1 GiB file in the page cache, single thread, best of %d\n", runs);
  std::printf("  digest           %s (b3sum agrees)\n", reference->c_str());
  std::printf("  blake3_file      %.3f s  %.2f GiB/s\n", ours_best, gib / ours_best);
  std::printf("  b3sum -t 1       %.3f s  %.2f GiB/s\n", b3sum_best, gib / b3sum_best);
  std::printf("  ratio b3sum_time / our_time = %.2f (goal >= 0.90: %s)\n", ratio,
              ratio >= 0.9 ? "met" : "NOT met");
  return 0;
}
