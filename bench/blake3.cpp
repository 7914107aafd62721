// Whole-file BLAKE3: our file hasher against `b3sum --num-threads 1` on the same 1 GiB
// file, both with the file in the page cache; best of several runs each, in wall time and
// in processor time (which other work on a shared machine disturbs less).
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "bench/bench_support.h"
#include "platform/crypto/blake3_file.h"

namespace {

using namespace nimbrel::bench;

constexpr std::uint64_t file_size = 1ull << 30;
constexpr int runs = 7;

double thread_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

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

  double ours_best = 1e9, b3sum_best = 1e9, ours_cpu = 1e9, b3sum_cpu = 1e9;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    const double cpu_start = thread_seconds();
    const auto digest = nimbrel::crypto::blake3_file(file);
    ours_cpu = std::min(ours_cpu, thread_seconds() - cpu_start);
    ours_best = std::min(ours_best, seconds_since(start));
    if (!digest || *digest != *ours_digest) return 1;

    const auto tool = timed_run({"b3sum", "--num-threads", "1", "--no-names", file.string()});
    if (!tool.ok) return 1;
    b3sum_best = std::min(b3sum_best, tool.wall);
    b3sum_cpu = std::min(b3sum_cpu, tool.cpu);
  }

  const double gib = static_cast<double>(file_size) / (1ull << 30);
  const double ratio = b3sum_best / ours_best;
  std::printf("BLAKE3 of a 1 GiB file in the page cache, single thread, best of %d\n", runs);
  std::printf("  digest           %s (b3sum agrees)\n", reference->c_str());
  std::printf("  blake3_file      %.3f s  %.2f GiB/s, processor time %.3f s\n", ours_best, gib / ours_best, ours_cpu);
  std::printf("  b3sum -t 1       %.3f s  %.2f GiB/s, processor time %.3f s\n", b3sum_best, gib / b3sum_best, b3sum_cpu);
  std::printf("  ratio b3sum_time / our_time = %.2f (goal >= 1.0: %s); in processor time %.2f\n", ratio,
              ratio >= 1.0 ? "met" : "NOT met", b3sum_cpu / ours_cpu);
  return 0;
}
