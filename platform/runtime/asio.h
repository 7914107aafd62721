#pragma once
// The part of Asio that the runtime's interfaces speak: coroutines and executors.
//
// g++ 12 destroys twice a closure with captures, or any braced aggregate,
// created in the same full-expression as a co_await inside a coroutine:
//   co_await pool.run([name] { ... });         // wrong: `name` destroyed twice
//   auto job = [name] { ... };
//   co_await pool.run(std::move(job));         // right
// Name awaitables returned by calls in a condition too: `if (!co_await sleep_for(d)) co_return;`
// built a frame that trapped (SIGILL) when the wait ended; naming it first does not.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

namespace nimbrel::runtime {

namespace asio = boost::asio;

}  // namespace nimbrel::runtime
