#pragma once
// Running one step of a store operation on the blocking pool: a task that
// itself fails becomes an io error with the task's name in front.
#include <string>
#include <string_view>

#include "libs/vaultstore/io_error.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::vaultstore::detail {

// `job` returns Result<T, StoreError>; pass it named (see platform/runtime/asio.h).
template <class F>
auto blocking_task(runtime::BlockingPool& pool, std::string_view name, F job)
    -> runtime::asio::awaitable<std::invoke_result_t<F&>> {
  const std::string prefix(name);
  auto joined = co_await pool.run(std::move(job));
  if (!joined) co_return fail(io_other(prefix + ": " + joined.error().message()));
  co_return std::move(*joined);
}

}  // namespace nimbrel::vaultstore::detail
