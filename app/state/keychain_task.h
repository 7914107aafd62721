#pragma once
// The keychain operations as the asynchronous code uses them: each call runs on the
// blocking pool (the OS store blocks on D-Bus) and its result is awaited. A call that the
// pool could not run is the internal error "task: " and its description.
#include <optional>
#include <string>

#include "app/state/keychain.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::app {

runtime::asio::awaitable<Result<std::optional<std::string>, ShellError>> keychain_get(
    runtime::BlockingPool& pool, SharedKeychain keychain, std::string name);
runtime::asio::awaitable<Result<void, ShellError>> keychain_set(runtime::BlockingPool& pool,
                                                                SharedKeychain keychain, std::string name,
                                                                std::string value);
runtime::asio::awaitable<Result<void, ShellError>> keychain_delete(runtime::BlockingPool& pool,
                                                                   SharedKeychain keychain, std::string name);

}  // namespace nimbrel::app
