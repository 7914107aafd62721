#pragma once
// Runs an outside program directly (no shell) with its standard input and error on the null
// device and its standard output captured. The program is looked up on PATH. A child that
// outlives the limit is killed and reaped, and counts as having given nothing.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::process {

struct ToolRun {
  std::string program;
  std::vector<std::string> arguments{};
  std::chrono::milliseconds limit = std::chrono::seconds(10);
  std::size_t max_output = 1024 * 1024;  // more output than this counts as nothing
};

// The bytes the program wrote when it exited with 0; none when it could not start, exited
// otherwise, was killed by a signal, overran its output or ran past its limit.
std::optional<std::string> run_tool(const ToolRun& run);

}  // namespace nimbrel::process
