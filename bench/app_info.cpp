// A whole headless run of `nimbrel --cmd app_info` on an empty data folder against
// `sqlite3 :memory: 'select 1'`, the start and one answer of a small program. Goal: ratio <= 2.
// The program is found beside the benchmark's build folder (../src/nimbrel), or given as the
// first argument. The processor time of each run (user and system, all threads) and the
// fastest runs are shown too: on a busy machine they vary much less than the median wall time.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace nb = nimbrel::bench;

int main(int argc, char** argv) {
  const nb::fs::path program = nb::nimbrel_program(argc, argv);
  if (program.empty()) return 1;
  nb::TempDir temp("app-info");
  if (temp.path().empty()) return 1;
  // The keychain in memory: the run must not wait for a desktop keyring.
  ::setenv("NIMBREL_KEYCHAIN", "memory", 1);
  ::setenv("NIMBREL_LOG", "", 1);

  constexpr int runs = 21;
  nb::Versus times;
  for (int i = 0; i < runs; ++i) {
    const nb::fs::path data = temp.path() / ("data" + std::to_string(i));  // empty: made by the run
    ::setenv("NIMBREL_APP_DATA", data.c_str(), 1);
    const nb::ProgramRun ours = nb::timed_run({program.string(), "--cmd", "app_info"});
    if (!ours.ok) {
      std::fprintf(stderr, "nimbrel --cmd app_info failed\n");
      return 1;
    }
    const nb::ProgramRun theirs = nb::timed_run({"sqlite3", ":memory:", "select 1"});
    if (!theirs.ok) {
      std::fprintf(stderr, "sqlite3 failed (is it installed?)\n");
      return 1;
    }
    times.add(ours, theirs);
  }
  const double ours = nb::median(times.ours), theirs = nb::median(times.theirs);
  std::printf("nimbrel --cmd app_info: %.2f ms; sqlite3 :memory: 'select 1': %.2f ms (medians of %d); "
              "ratio %.2f (goal <= 2); executable %.1f MB\n",
              ours * 1e3, theirs * 1e3, runs, ours / theirs,
              static_cast<double>(nb::fs::file_size(program)) / 1e6);
  times.print_processor_time();
  const double ours_min = *std::min_element(times.ours.begin(), times.ours.end());
  const double theirs_min = *std::min_element(times.theirs.begin(), times.theirs.end());
  std::printf("fastest runs: %.2f ms against %.2f ms; ratio %.2f\n", ours_min * 1e3, theirs_min * 1e3,
              ours_min / theirs_min);
  return 0;
}
