#pragma once
// Runs a Debian program over some bytes and captures its output, for cross-checks.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>

namespace nimbrel::codec::testing {

inline bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// `command` reads the bytes on its standard input; none when it fails.
inline std::optional<std::string> run_with_input(const std::string& command, std::span<const std::uint8_t> input) {
  char path[] = "/tmp/nimbrel-codec-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  std::string output;
  FILE* pipe = ::popen((command + " < " + path).c_str(), "r");
  if (pipe == nullptr) {
    std::filesystem::remove(path);
    return std::nullopt;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  int status = ::pclose(pipe);
  std::filesystem::remove(path);
  if (status != 0) return std::nullopt;
  return output;
}

}  // namespace nimbrel::codec::testing
