#pragma once
// Failures are values: every fallible operation returns Result<T, E>.
#include <expected>
#include <string>
#include <utility>

namespace nimbrel {

template <class T, class E>
using Result = std::expected<T, E>;

template <class E>
constexpr std::unexpected<std::decay_t<E>> fail(E&& e) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

}  // namespace nimbrel
