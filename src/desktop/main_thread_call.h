#pragma once
// Runs work on the GTK main thread and waits for its result: in place when the caller is
// that thread, posted otherwise.
#include <future>
#include <memory>
#include <utility>

#include "platform/shell/main_thread.h"

namespace nimbrel::program {

template <class F>
auto call_on_main(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (shell::on_main_thread()) return f();
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  shell::post([done, f = std::forward<F>(f)]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      done->set_value();
    } else {
      done->set_value(f());
    }
  });
  return result.get();
}

}  // namespace nimbrel::program
