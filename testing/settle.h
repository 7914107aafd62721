#pragma once
// Driving an io context from the test's own thread: run what is ready until nothing is,
// waiting a little each time for work handed to other threads (a blocking pool) to come
// back. Afterwards the tasks on the context are idle, so what a test counts is exact.
#include <boost/asio/io_context.hpp>

#include <chrono>

namespace nimbrel::testing {

inline void settle(boost::asio::io_context& io) {
  using namespace std::chrono_literals;
  for (int quiet = 0; quiet < 3;) {
    io.restart();
    if (io.poll() > 0) {
      quiet = 0;
      continue;
    }
    ++quiet;
    io.restart();
    if (io.run_one_for(5ms) > 0) quiet = 0;
  }
}

// Runs the context until `done()` holds (at most `limit`), then settles it: for tasks that
// wait on slow work elsewhere (files moved on a loaded machine).
template <class Done>
bool run_until(boost::asio::io_context& io, Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) {
    io.restart();
    io.run_one_for(5ms);
  }
  settle(io);
  return done();
}

}  // namespace nimbrel::testing
