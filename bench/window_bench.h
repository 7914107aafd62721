#pragma once
// The window benchmarks: a Python script of bench/window/ run under a virtual display with
// the programs of this build folder (found beside the benchmark: ../src/, ../testing/fakeserver/).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace nimbrel::bench {

inline int run_window_script(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path build = fs::read_symlink("/proc/self/exe", error).parent_path().parent_path();
  if (error) {
    std::fprintf(stderr, "%s: cannot find the build folder\n", name.c_str());
    return 1;
  }
  const fs::path source = NIMBREL_SOURCE_DIR;
  ::setenv("NIMBREL_DESKTOP", (build / "src/nimbrel-desktop-automated").c_str(), 1);
  ::setenv("NIMBREL_PROGRAM", (build / "src/nimbrel").c_str(), 1);
  ::setenv("NIMBREL_FAKESERVER", (build / "testing/fakeserver/nimbrel-fakeserver").c_str(), 1);
  ::setenv("NIMBREL_FRONTEND_BUILD", (build / "frontend").c_str(), 1);
  ::setenv("NIMBREL_SCREENSHOTS", (build / ("screenshots/bench_" + name)).c_str(), 1);
  const std::string command = "xvfb-run -a -s '-screen 0 1400x900x24' dbus-run-session /usr/bin/python3 '" +
                              (source / "bench/window" / (name + ".py")).string() + "'";
  const int status = std::system(command.c_str());
  return status == 0 ? 0 : 1;
}

}  // namespace nimbrel::bench
