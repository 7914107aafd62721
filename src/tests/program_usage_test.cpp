// The program's own help, asked for with and without a display: it never opens the window
// and never needs a data folder.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands/command_table.h"
#include "app/shell/shell_config.h"
#include "testing/run_program.h"

namespace nimbrel::program {
namespace {

nimbrel::testing::RunResult run_usage(std::vector<std::string> args, nimbrel::testing::ErrorOutput errors, bool display) {
  args.insert(args.begin(), NIMBREL_PROGRAM);
  nimbrel::testing::RunOptions options;
  options.error_output = errors;
  options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  if (display) options.environment->push_back("DISPLAY=:4242");  // no such display: the window would fail
  auto result = nimbrel::testing::run_program(std::move(args), options);
  return result ? *result : nimbrel::testing::RunResult{};
}

TEST(ProgramUsage, HelpAndVersionAnswerWithOrWithoutADisplay) {
  for (const bool display : {false, true}) {
    for (const char* help : {"--help", "-h"}) {
      const auto result = run_usage({help}, nimbrel::testing::ErrorOutput::discard, display);
      EXPECT_EQ(result.exit_code, 0) << help;
      EXPECT_TRUE(result.output.starts_with("Usage:\n")) << result.output.substr(0, 80);
      EXPECT_NE(result.output.find("nimbrel --cmd NAME [JSON|-]"), std::string::npos);
      EXPECT_NE(result.output.find("NIMBREL_KEYCHAIN"), std::string::npos);
      // Every command of the table, as a word of its own after the heading.
      std::set<std::string> words;
      std::istringstream listed(result.output.substr(result.output.find("Commands")));
      for (std::string word; listed >> word;) words.insert(word);
      app::commands::command_table().for_each([&](const app::commands::CommandRow& row) {
        EXPECT_TRUE(words.contains(std::string(row.name))) << row.name;
      });
    }
    const auto version = run_usage({"--version"}, nimbrel::testing::ErrorOutput::discard, display);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output, "nimbrel " + std::string(app::app_version) + "\n");
  }
}

TEST(ProgramUsage, ACommandWithoutANameShowsTheUsageOnStandardError) {
  // An empty name is a name, and none of the commands: that answers "no command " as before.
  const std::vector<std::string> args{"--cmd"};
  const auto quiet = run_usage(args, nimbrel::testing::ErrorOutput::discard, false);
  EXPECT_EQ(quiet.exit_code, 2);
  EXPECT_EQ(quiet.output, "");  // nothing on standard output
  const auto merged = run_usage(args, nimbrel::testing::ErrorOutput::merge, false);
  EXPECT_TRUE(merged.output.starts_with("Usage:\n")) << merged.output.substr(0, 120);
}

}  // namespace
}  // namespace nimbrel::program
