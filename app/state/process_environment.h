#pragma once
// The program's environment, read once: main builds the record before anything else runs
// (read_process_environment), the start-up services carry it, and the state keeps it for the
// areas that ask. Nothing else in the application reads these variables, so a test sets them
// before the program starts or hands the record it wants. Left to their readers: the display
// variables and TZ (the toolkit and the C library read them themselves, so reading them
// anywhere else could only disagree with those), NIMBREL_LOG (read by the log before anything
// else, the record included, runs) and the automated window program's own switch.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::app {

struct ProcessEnvironment {
  std::optional<std::string> app_data;      // NIMBREL_APP_DATA: the data folder
  std::optional<std::string> keychain;      // NIMBREL_KEYCHAIN: "memory", "file:{path}" or the desktop's
  std::optional<std::string> no_autostart;  // NIMBREL_NO_AUTOSTART: "1" keeps start at login off
  std::optional<std::string> tunnel;        // NIMBREL_TUNNEL: "off" keeps the in-app tunnels down
  std::optional<std::string> rendezvous;    // NIMBREL_RENDEZVOUS: the rendezvous addresses
  std::optional<std::string> insecure_tls;  // NIMBREL_INSECURE_TLS: "1" switches certificate checks off
  std::optional<std::string> debug_prompts; // NIMBREL_DEBUG_PROMPTS: "1" logs the assistant's requests
  std::optional<std::string> push_relay;    // NIMBREL_PUSH_RELAY: the push relay's address
  std::optional<std::string> update_key;    // NIMBREL_UPDATE_KEY: the update key of a build without one
  std::optional<std::string> fixture;       // NIMBREL_FIXTURE: the window shows a test page instead
  std::optional<std::string> appimage;      // APPIMAGE: the running image, set by its runtime
  std::optional<std::string> started_fd;    // NIMBREL_STARTED_FD: where to say that this first start is up
  std::optional<std::string> host_name;     // HOSTNAME: the device's name until the user gives one
  std::optional<std::string> home;          // HOME
  std::optional<std::string> cache_home;    // XDG_CACHE_HOME
  std::optional<std::string> data_home;     // XDG_DATA_HOME
  std::optional<std::string> config_home;   // XDG_CONFIG_HOME

  // Certificate checks are off: NIMBREL_INSECURE_TLS is exactly "1".
  bool tls_checks_off() const;
  // The in-app tunnels stay down: NIMBREL_TUNNEL is exactly "off".
  bool tunnels_off() const;
  // The assistant's requests go to the debug log: NIMBREL_DEBUG_PROMPTS is exactly "1".
  bool prompts_logged() const;
  // A variable's value when it is set and valid UTF-8.
  static std::optional<std::string_view> text(const std::optional<std::string>& value);

  friend bool operator==(const ProcessEnvironment&, const ProcessEnvironment&) = default;
};

// The variables above as the process has them now; a value that is not UTF-8 is kept as it
// is and counts as unset where it is read.
ProcessEnvironment read_process_environment();

// The switches from their values (none: unset or not UTF-8).
bool tunnel_env_from(std::optional<std::string_view> value);
bool insecure_tls_from(std::optional<std::string_view> value);
// NIMBREL_RENDEZVOUS: none when unset (or not UTF-8); otherwise the trimmed text, "none"
// giving the empty list, else its comma-separated pieces, trimmed, empty ones dropped.
std::optional<std::vector<std::string>> rendezvous_override_from(std::optional<std::string_view> value);

}  // namespace nimbrel::app
