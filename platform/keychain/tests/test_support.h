/*
 * Supplies byte-exact file reading and writing and a gtest printer, so that tests can compare
 * stored files and show a readable Error when a check fails.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/keychain/keychain.h"

namespace nimbrel::keychain {

// gtest finds PrintTo through the namespace of the printed type, which is why it sits outside
// testing.
inline void PrintTo(const Error& error, std::ostream* out) {
  *out << "Error{" << static_cast<int>(error.kind) << ", \"" << error.message() << "\"}";
}

}  // namespace nimbrel::keychain

namespace nimbrel::keychain::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace nimbrel::keychain::testing
