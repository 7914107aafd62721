#pragma once
// The part of Asio that the runtime's interfaces speak: coroutines and executors.
// Coroutines follow the co_await rule of docs/architecture.md ("co_await and g++ 12").
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

namespace nimbrel::runtime {

namespace asio = boost::asio;

}  // namespace nimbrel::runtime
