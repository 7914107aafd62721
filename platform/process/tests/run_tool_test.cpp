#include "platform/process/run_tool.h"

#include <gtest/gtest.h>

namespace nimbrel::process {
namespace {

std::optional<std::string> shell(std::string script, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return run_tool({.program = "sh", .arguments = {"-c", std::move(script)}, .limit = limit});
}

TEST(RunTool, GivesTheOutputOfAProgramThatSucceeds) {
  EXPECT_EQ(shell("printf 'a, b\\n'; echo oops >&2"), "a, b\n");
  // Arguments reach the program as they are, without a shell in between.
  EXPECT_EQ(run_tool({.program = "printf", .arguments = {"%s|", "one two", "$HOME"}}), "one two|$HOME|");
}

TEST(RunTool, GivesNothingForFailures) {
  EXPECT_EQ(shell("echo partial; exit 3"), std::nullopt);
  EXPECT_EQ(shell("kill -9 $$"), std::nullopt);
  EXPECT_EQ(run_tool({.program = "nimbrel-no-such-tool"}), std::nullopt);
  EXPECT_EQ(run_tool({.program = "sh", .arguments = {"-c", "head -c 5000 /dev/zero"}, .max_output = 100}),
            std::nullopt);
}

TEST(RunTool, KillsAToolThatRunsPastItsLimit) {
  // Also when the tool closes its output and keeps running.
  EXPECT_EQ(shell("sleep 30", std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_EQ(shell("exec >&-; sleep 30", std::chrono::milliseconds(200)), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::process
