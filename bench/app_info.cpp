// A whole headless run of `nimbrel --cmd app_info` on an empty data folder against
// `sqlite3 :memory: 'select 1'`, the start and one answer of a small program. Goal: ratio <= 3.
// The program is found beside the benchmark's build folder (../src/nimbrel), or given as the
// first argument.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace nb = nimbrel::bench;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

nb::fs::path program_path(int argc, char** argv) {
  if (argc > 1) return argv[1];
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  return nb::fs::path(std::string(self, static_cast<std::size_t>(n))).parent_path().parent_path() / "src" / "nimbrel";
}

}  // namespace

int main(int argc, char** argv) {
  const nb::fs::path program = program_path(argc, argv);
  if (program.empty() || !nb::fs::exists(program)) {
    std::fprintf(stderr, "no nimbrel program at %s\n", program.c_str());
    return 1;
  }
  nb::TempDir temp("app-info");
  if (temp.path().empty()) return 1;
  // The keychain in memory: the run must not wait for a desktop keyring.
  ::setenv("NIMBREL_KEYCHAIN", "memory", 1);
  ::setenv("NIMBREL_LOG", "", 1);

  constexpr int runs = 21;
  std::vector<double> nimbrel_times, sqlite_times;
  for (int i = 0; i < runs; ++i) {
    const nb::fs::path data = temp.path() / ("data" + std::to_string(i));  // empty: made by the run
    ::setenv("NIMBREL_APP_DATA", data.c_str(), 1);
    auto start = nb::Clock::now();
    if (!nb::run_quiet({program.string(), "--cmd", "app_info"})) {
      std::fprintf(stderr, "nimbrel --cmd app_info failed\n");
      return 1;
    }
    nimbrel_times.push_back(nb::seconds_since(start));
    start = nb::Clock::now();
    if (!nb::run_quiet({"sqlite3", ":memory:", "select 1"})) {
      std::fprintf(stderr, "sqlite3 failed (is it installed?)\n");
      return 1;
    }
    sqlite_times.push_back(nb::seconds_since(start));
  }
  const double ours = median(nimbrel_times), theirs = median(sqlite_times);
  std::printf("nimbrel --cmd app_info: %.2f ms; sqlite3 :memory: 'select 1': %.2f ms (medians of %d); "
              "ratio %.2f (goal <= 3); executable %.1f MB\n",
              ours * 1e3, theirs * 1e3, runs, ours / theirs,
              static_cast<double>(nb::fs::file_size(program)) / 1e6);
  return 0;
}
