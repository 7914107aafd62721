#pragma once
// A settings file as another YAML reader sees it.
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "testing/run_program.h"

namespace nimbrel::app::testing {

// What python3's yaml.safe_load makes of the file, as JSON; none without python3-yaml.
inline std::optional<nlohmann::json> safe_load(const std::filesystem::path& file) {
  auto out = nimbrel::testing::program_output(
      {"python3", "-c", "import json,sys,yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1]))))", file.string()},
      {.error_output = nimbrel::testing::ErrorOutput::discard});
  if (!out) return std::nullopt;
  return nlohmann::json::parse(*out);
}

}  // namespace nimbrel::app::testing
