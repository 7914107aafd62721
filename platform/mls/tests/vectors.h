#pragma once
// The shared MLS test vectors and hex helpers for reading them.
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/mls/tls_codec.h"

namespace nimbrel::mls::testing {

inline nlohmann::json load_vectors(const std::string& name) {
  std::ifstream in(std::string(NIMBREL_TESTDATA_DIR) + "/mls/" + name);
  if (!in) throw std::runtime_error("missing test vectors " + name);
  return nlohmann::json::parse(in);
}

inline Bytes unhex_text(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex in a test vector");
  };
  if (text.size() % 2 != 0) throw std::invalid_argument("odd hex in a test vector");
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
  }
  return out;
}

inline Bytes unhex(const nlohmann::json& value) { return unhex_text(std::string_view(value.get_ref<const std::string&>())); }

template <class Container>
std::string hex(const Container& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0f];
  }
  return out;
}

}  // namespace nimbrel::mls::testing
