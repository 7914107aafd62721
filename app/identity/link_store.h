#pragma once
// Keeping what a device link handed over: the main seed and the profile seeds in the
// keychain, the profile records in the settings.
#include <memory>
#include <optional>

#include "app/state/app_state.h"
#include "app/identity/link_seeds.h"
#include "app/identity/recovery_phrase.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::identity {

// Writes, in this order, "main-seed", each handed "profile-seed:{id}", then the profile
// records (a handed profile replaces every record of its id and goes to the end) and
// prefs.json. Nothing already written is undone when a later write fails.
//
// `held_main` is the main seed this device holds: a hand-over that carries another one is
// conflict "this device already holds a different main phrase", and nothing is written.
// Other failures: the keychain's, internal "prefs lock", write_prefs's.
runtime::asio::awaitable<Result<void, ShellError>> store_link_seeds(std::shared_ptr<AppState> state,
                                                                    LinkIdentity identity,
                                                                    std::optional<Seed> held_main);

}  // namespace nimbrel::app::identity
