#pragma once
// Runs a short python3 script as a second opinion: texts go in and come back as lines of
// hexadecimal UTF-8, so that no terminal or locale setting touches them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/run_program.h"

namespace nimbrel::unicode::testing {

inline std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The script reads hex lines from stdin and prints one line per input line.
inline std::optional<std::vector<std::string>> run_python(const std::string& script,
                                                          const std::vector<std::string>& inputs) {
  std::string input;
  for (const auto& s : inputs) input += to_hex(s) + '\n';
  const auto output = nimbrel::testing::program_output({"python3", "-c", script}, {.input = std::move(input)});
  if (!output) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = output->find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(output->substr(start, nl - start));
  }
  return lines;
}

}  // namespace nimbrel::unicode::testing
