/*
 * Copies the environment into a record once and answers questions from that record alone. Reading
 * keeps the raw bytes; the UTF-8 check comes later, in text_value, which the switch functions and
 * the rendezvous list share. The member functions pass a view of their field to the free
 * functions, so the rules can also be applied to a plain value.
 */
#include "app/state/process_environment.h"

#include <cstdlib>

#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app {
namespace {

// Copies the text, because a later change of the environment may invalidate the pointer getenv
// returns. A variable set to nothing gives an empty string, not none.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The value when it is set and valid Unicode.
std::optional<std::string_view> text_value(std::optional<std::string_view> value) {
  if (!value || !unicode::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The view borrows the record's string and must not outlive it.
std::optional<std::string_view> view(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return std::string_view(*value);
}

}  // namespace

ProcessEnvironment read_process_environment() {
  ProcessEnvironment environment;
  environment.app_data = variable("NIMBREL_APP_DATA");
  environment.keychain = variable("NIMBREL_KEYCHAIN");
  environment.no_autostart = variable("NIMBREL_NO_AUTOSTART");
  environment.tunnel = variable("NIMBREL_TUNNEL");
  environment.rendezvous = variable("NIMBREL_RENDEZVOUS");
  environment.insecure_tls = variable("NIMBREL_INSECURE_TLS");
  environment.debug_prompts = variable("NIMBREL_DEBUG_PROMPTS");
  environment.push_relay = variable("NIMBREL_PUSH_RELAY");
  environment.update_key = variable("NIMBREL_UPDATE_KEY");
  environment.fixture = variable("NIMBREL_FIXTURE");
  environment.appimage = variable("APPIMAGE");
  environment.started_fd = variable("NIMBREL_STARTED_FD");
  environment.host_name = variable("HOSTNAME");
  environment.home = variable("HOME");
  environment.cache_home = variable("XDG_CACHE_HOME");
  environment.data_home = variable("XDG_DATA_HOME");
  environment.config_home = variable("XDG_CONFIG_HOME");
  return environment;
}

bool ProcessEnvironment::tls_checks_off() const { return insecure_tls_from(view(insecure_tls)); }

bool ProcessEnvironment::tunnels_off() const { return tunnel_env_from(view(tunnel)); }

std::optional<std::string_view> ProcessEnvironment::text(const std::optional<std::string>& value) {
  return text_value(view(value));
}

bool ProcessEnvironment::prompts_logged() const { return debug_prompts == "1"; }

// An empty optional never equals a string, so unset and invalid values both give false.
bool tunnel_env_from(std::optional<std::string_view> value) { return text_value(value) == "off"; }

bool insecure_tls_from(std::optional<std::string_view> value) { return text_value(value) == "1"; }

std::optional<std::vector<std::string>> rendezvous_override_from(std::optional<std::string_view> value) {
  const auto text = text_value(value);
  if (!text) return std::nullopt;
  const std::string_view trimmed = unicode::trim(*text);
  std::vector<std::string> addresses;
  if (trimmed == "none") return addresses;
  std::size_t start = 0;
  for (;;) {
    // For "a, ,b" the pieces are "a", a blank that is dropped, and "b". After a trailing comma
    // start equals the length, which substr allows, giving an empty last piece.
    const std::size_t comma = trimmed.find(',', start);
    const std::string_view piece =
        unicode::trim(trimmed.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!piece.empty()) addresses.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return addresses;
}

}  // namespace nimbrel::app
