/*
 * Shows the settings to the front end and merges its changes back. A put runs the merge through
 * the settings change, and the view and the desktop theme are both taken from the settings that
 * change returns, not from the arguments.
 */
#include "app/commands/prefs_commands.h"

#include <cstdint>
#include <utility>

#include "app/desktop/desktop_handle.h"
#include "app/state/app_state.h"
#include "app/state/keychain.h"

namespace nimbrel::app::commands {
namespace {

// A null, number or object is passed over without an error, so one bad value does not stop the
// other keys from merging.
void set_text(std::string& field, const nlohmann::json& value) {
  if (value.is_string()) field = value.get<std::string>();
}

// Takes signed and unsigned integers but no fractions: 18 is stored, while -1, 14.5 and "18" leave
// the field alone. The cast keeps the low 32 bits, so 4294967312 becomes 16.
void set_font_size(std::uint32_t& field, const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    field = static_cast<std::uint32_t>(value.get<std::uint64_t>());
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    field = static_cast<std::uint32_t>(value.get<std::int64_t>());
  }
}

}  // namespace

Preferences prefs_view(const Prefs& prefs) {
  return Preferences{.onboarded = prefs.onboarded,
                     .theme = prefs.theme,
                     .font_size = prefs.font_size,
                     .layout = prefs.layout,
                     .language = prefs.language,
                     .kept = prefs.extra};
}

void merge_prefs(Prefs& prefs, const nlohmann::json& incoming) {
  // For {"theme": 5, "fontSize": 18, "zoom": null} the theme stays, the size becomes 18 and
  // `extra` gains "zoom" with null.
  for (const auto& [key, value] : incoming.items()) {
    if (key == "theme") {
      set_text(prefs.theme, value);
    } else if (key == "layout") {
      set_text(prefs.layout, value);
    } else if (key == "language") {
      set_text(prefs.language, value);
    } else if (key == "fontSize") {
      set_font_size(prefs.font_size, value);
    } else if (key == "onboarded") {
      if (value.is_boolean()) prefs.onboarded = value.get<bool>();
    } else if (!is_prefs_key(key)) {
      // A settings key kept here would stand twice in prefs.json, which then no longer reads.
      prefs.extra.insert_or_assign(key, value);
    }
  }
}

Result<Preferences, ShellError> prefs_get(AppState& state) { return prefs_view(state.prefs()); }

asio::awaitable<Result<Preferences, ShellError>> prefs_put(std::shared_ptr<AppState> state, app_args::PrefsArgs args) {
  if (!args.prefs.is_object()) co_return fail(ShellError::bad_request("prefs must be an object"));
  auto merge = [incoming = std::move(args.prefs)](Prefs& prefs) { merge_prefs(prefs, incoming); };
  auto changed = co_await change_prefs_on_pool(state, std::move(merge));
  if (!changed) co_return fail(std::move(changed.error()));
  // Reached only after the change succeeded, and also when the theme was not among the keys. The
  // desktop is held weakly, so it may be gone by now.
  if (const auto desktop = state->desktop.lock()) desktop->follow_theme(changed->theme);
  co_return prefs_view(*changed);
}

}  // namespace nimbrel::app::commands
