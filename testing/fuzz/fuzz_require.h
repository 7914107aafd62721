#pragma once
// A harness's invariant: when it does not hold, libFuzzer keeps the input that broke it.
#include <cstdlib>

namespace nimbrel::fuzz {

inline void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace nimbrel::fuzz
