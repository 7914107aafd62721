#pragma once
// Runs a short python3 script as a second opinion: texts go in and come back as lines of
// hexadecimal UTF-8, so that no terminal or locale setting touches them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::unicode::testing {

inline bool have_python() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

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
  char dir[] = "/tmp/nimbrel-unicode-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return std::nullopt;
  std::filesystem::path base(dir);
  {
    std::ofstream(base / "script.py") << script;
    std::ofstream in(base / "input");
    for (const auto& s : inputs) in << to_hex(s) << '\n';
  }
  std::string command = "python3 " + (base / "script.py").string() + " < " + (base / "input").string();
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  if (pipe != nullptr) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  }
  int status = pipe != nullptr ? ::pclose(pipe) : -1;
  std::filesystem::remove_all(base);
  if (status != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(output.substr(start, nl - start));
  }
  return lines;
}

}  // namespace nimbrel::unicode::testing
