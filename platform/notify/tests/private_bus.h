#pragma once
// A private D-Bus session bus for one test program: its own dbus-daemon with no
// service files, so no real desktop service can be started on it.
#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace nimbrel::notify::test {

class PrivateBus {
 public:
  // None when dbus-daemon cannot be started.
  static std::optional<std::string> start(const std::filesystem::path& folder) {
    const auto config = folder / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder.string()
                          << "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    GError* error = nullptr;
    const std::string config_arg = "--config-file=" + config.string();
    process_ = g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error, "dbus-daemon", config_arg.c_str(),
                                "--print-address=1", "--nofork", nullptr);
    if (process_ == nullptr) {
      g_error_free(error);
      return std::nullopt;
    }
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    g_object_unref(lines);
    if (line == nullptr) return std::nullopt;
    std::string address(line);
    g_free(line);
    return address;
  }

  static void stop() {
    if (process_ == nullptr) return;
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_clear_object(&process_);
  }

 private:
  static inline GSubprocess* process_ = nullptr;
};

}  // namespace nimbrel::notify::test
