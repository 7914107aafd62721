#pragma once
// Waiting, in real time and briefly, for what a task on another thread of the runner does
// once the manual clock has moved. Never a measure of speed: it only bounds a hang.
#include <chrono>
#include <thread>

namespace nimbrel::app::background::testing {

template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace nimbrel::app::background::testing
