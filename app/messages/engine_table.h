#pragma once
// One end-to-end engine per server account, opened on its first use and kept in the state's
// table (AppState::engines) until the process ends: the background tasks, the notifications
// and the commands of one account must share one engine, and each of them holds the engine's
// own asynchronous lock for one whole operation, server calls included.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/errors/shell_error.h"
#include "app/settings/prefs.h"
#include "app/state/app_state.h"
#include "libs/e2e/e2e_engine.h"
#include "platform/base/result.h"
#include "platform/runtime/async_mutex.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

// The keychain entry of the 32-byte key that seals every engine's saved state.
inline constexpr std::string_view mls_state_key_entry = "mls-state-key";

// An account's engine with the lock its users take around every operation on it.
struct AccountEngine {
  explicit AccountEngine(e2e::E2eEngine opened) : engine(std::move(opened)) {}
  e2e::E2eEngine engine;
  runtime::AsyncMutex lock;
};
using SharedEngine = std::shared_ptr<AccountEngine>;

// The URL without its trailing "/": the account's name in the table and in the engine.
std::string account_of(std::string_view server);

// The account's engine: from the table, else opened with the state key (made and stored on
// the first opening of any account). not_found "no account on {account}" without a server
// record; the keychain's and the keys' failures as they come; bad_request "not base64url" or
// internal "the MLS state key is not 32 bytes" for a damaged state key, which is kept. A
// poisoned table is read as empty; entering the engine then fails with internal "engines lock"
// and the engine just opened is dropped.
runtime::asio::awaitable<Result<SharedEngine, ShellError>> mls_engine(SharedState state, std::string server);

// Opens the engine of `account` (already trimmed) and enters it, unless a concurrent
// opening came first: then that one is answered and the new one dropped.
runtime::asio::awaitable<Result<SharedEngine, ShellError>> open_mls_engine(SharedState state, std::string account,
                                                                           Prefs prefs, e2e::StateKey state_key);

}  // namespace nimbrel::app::messages
