/*
 * Runs each blocking keychain call as a job on the pool and hands its result back to the awaiting
 * coroutine. Each job owns its keychain handle and strings, so what it reads cannot vanish while
 * it waits for a thread. The pool's failure and the keychain's own are then folded into one
 * Result.
 */
#include "app/state/keychain_task.h"

namespace nimbrel::app {
namespace {

// The job's own result, or the pool's failure to run it.
template <class T>
Result<T, ShellError> joined(Result<Result<T, ShellError>, runtime::JoinError> outcome) {
  if (!outcome) return fail(task_error(outcome.error().message()));
  return std::move(*outcome);
}

}  // namespace

runtime::asio::awaitable<Result<std::optional<std::string>, ShellError>> keychain_get(
    runtime::BlockingPool& pool, SharedKeychain keychain, std::string name) {
  // Two arguments select the synchronous overload from keychain.h, so the job does not call this
  // coroutine again. The dereference needs a non-null handle.
  auto job = [keychain = std::move(keychain), name = std::move(name)] { return keychain_get(*keychain, name); };
  auto outcome = co_await pool.run(std::move(job));
  co_return joined(std::move(outcome));
}

runtime::asio::awaitable<Result<void, ShellError>> keychain_set(runtime::BlockingPool& pool,
                                                                SharedKeychain keychain, std::string name,
                                                                std::string value) {
  auto job = [keychain = std::move(keychain), name = std::move(name), value = std::move(value)] {
    return keychain_set(*keychain, name, value);
  };
  auto outcome = co_await pool.run(std::move(job));
  co_return joined(std::move(outcome));
}

runtime::asio::awaitable<Result<void, ShellError>> keychain_delete(runtime::BlockingPool& pool,
                                                                   SharedKeychain keychain, std::string name) {
  auto job = [keychain = std::move(keychain), name = std::move(name)] { return keychain_delete(*keychain, name); };
  auto outcome = co_await pool.run(std::move(job));
  co_return joined(std::move(outcome));
}

}  // namespace nimbrel::app
