#pragma once
// The independent Python implementation (testing/e2e_reference) as a second opinion: one
// JSON request in, one JSON answer out; null when the script did not run.
#include <nlohmann/json.hpp>

#include "testing/run_program.h"

namespace nimbrel::e2e::testing {

inline nlohmann::json python_reference(const nlohmann::json& request) {
  auto run = nimbrel::testing::run_program(
      {"/usr/bin/python3", NIMBREL_SOURCE_DIR "/testing/e2e_reference/e2e_reference.py"},
      {.input = request.dump()});
  if (!run || run->exit_code != 0) return nullptr;
  return nlohmann::json::parse(run->output, nullptr, false);
}

}  // namespace nimbrel::e2e::testing
