#pragma once
// The front end's view of the settings, and how it changes them: five appearance fields plus
// the keys the settings keep on its behalf, merged key by key and written at once.
#include <nlohmann/json.hpp>

#include "app/commands/app_answers.h"
#include "app/commands/app_args.h"
#include "app/settings/prefs.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {
class AppState;
}

namespace nimbrel::app::commands {

namespace asio = runtime::asio;

// onboarded, theme, fontSize, layout, language and every kept key (`extra`).
Preferences prefs_view(const Prefs& prefs);

// Merges an object's keys into the settings: theme, layout and language take text, fontSize
// a non-negative integer (its low 32 bits), onboarded a boolean; a value of another type
// leaves the field as it is. Every other key that names a settings field is ignored (the back
// end keeps those); any key that names none is kept, null included. `incoming` must be an
// object.
void merge_prefs(Prefs& prefs, const nlohmann::json& incoming);

// prefs_get: the view of the current settings (of the defaults under a poisoned lock).
Result<Preferences, ShellError> prefs_get(AppState& state);

// prefs_put: bad_request "prefs must be an object" for anything but an object; otherwise the
// merge and the write of prefs.json under the settings lock, answering the new view. A failed
// write keeps the merge in memory and answers the write's error.
asio::awaitable<Result<Preferences, ShellError>> prefs_put(std::shared_ptr<AppState> state, app_args::PrefsArgs args);

}  // namespace nimbrel::app::commands
