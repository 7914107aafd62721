/*
 * Loads JSON test vectors from the test data directory and turns their hex strings into bytes,
 * throwing when a file is missing or isn't valid JSON.
 */
#pragma once
// The shared MLS test vectors and hex helpers for reading them.
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/crypto/tests/hex.h"
#include "platform/mls/tls_codec.h"

namespace nimbrel::mls::testing {

inline nlohmann::json load_vectors(const std::string& name) {
  std::ifstream in(std::string(NIMBREL_TESTDATA_DIR) + "/mls/" + name);
  if (!in) throw std::runtime_error("missing test vectors " + name);
  return nlohmann::json::parse(in);
}

using crypto::testing::hex;
inline Bytes unhex_text(std::string_view text) { return crypto::testing::unhex(text); }

inline Bytes unhex(const nlohmann::json& value) {
  // Borrows the string inside the JSON value without copying; another JSON type throws.
  return unhex_text(value.get_ref<const std::string&>());
}

}  // namespace nimbrel::mls::testing
