// Window tests need a display and a session bus: without them the program starts
// itself again under xvfb-run and dbus-run-session. It is also the second process of
// the single-instance test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/shell/application.h"
#include "platform/shell/main_thread.h"

namespace {

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string rest = path;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

void restart_under_display(int argc, char** argv) {
  if (std::getenv("NIMBREL_SHELL_TESTS_WRAPPED") != nullptr) return;
  if (!on_path("xvfb-run") || !on_path("dbus-run-session")) return;
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  ::setenv("NIMBREL_SHELL_TESTS_WRAPPED", "1", 1);
  std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                             const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp("xvfb-run", args.data());
  // Could not start it: go on, and the window tests skip.
}

}  // namespace

// GTK, fontconfig and the web engine keep process-wide allocations until exit; only
// leaks through our own code are worth reporting.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libjavascriptcoregtk\nleak:libwebkit2gtk\nleak:libgtk-3\nleak:libgdk-3\n"
         "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libpango\nleak:libharfbuzz\n"
         "leak:libcairo\nleak:libatk\nleak:libatspi\nleak:libdbus\nleak:libEGL\nleak:libGL\nleak:libgallium\n"
         "leak:libgbm\nleak:libepoxy\nleak:libX11\nleak:libxkbcommon\nleak:libsoup\nleak:libgstreamer\n";
}

int main(int argc, char** argv) {
  // --second-instance <application id> <arguments...>
  if (argc >= 3 && std::string(argv[1]) == "--second-instance") {
    nimbrel::shell::Application app(argv[2], {});
    std::vector<char*> args = {argv[0]};
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    return app.run(static_cast<int>(args.size()), args.data());
  }
  restart_under_display(argc, argv);
  nimbrel::shell::make_thread_checks_fatal();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
