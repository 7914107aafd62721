// Puts the agreed ignore cases to git as a second opinion: for each case the rules
// become a repository's .gitignore, the path is made on disk (a folder when the
// case says so) and `git check-ignore --no-index` decides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "libs/vaultstore/ignore_rules.h"
#include "libs/vaultstore/tests/ignore_cases.h"
#include "libs/vaultstore/tests/temp_vault.h"
#include "testing/run_program.h"

namespace nimbrel::vaultstore {
namespace {

using testing::TempVault;
using testing::write_file;
namespace fs = std::filesystem;

// The exit status of a program run with `args` (no shell), or none when it
// could not be run. Git sees no user or system configuration.
std::optional<int> run(std::vector<std::string> args, const fs::path& home) {
  std::vector<std::string> env_strings{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + home.string(),
                                       "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C"};
  if (const char* path = std::getenv("PATH")) env_strings.push_back(std::string("PATH=") + path);
  const auto result = nimbrel::testing::run_program(
      std::move(args), {.error_output = nimbrel::testing::ErrorOutput::discard, .environment = std::move(env_strings)});
  if (!result || result->exit_code < 0) return std::nullopt;
  return result->exit_code;
}

TEST(IgnoreRulesAgainstGit, GitCheckIgnoreAgreesOnTheSharedCases) {
  TempVault scratch;
  const fs::path repo = scratch.base / "repo";
  fs::create_directories(repo);
  auto init = run({"git", "init", "-q", repo.string()}, scratch.base);
  if (!init) GTEST_SKIP() << "git is not installed";
  ASSERT_EQ(*init, 0);

  for (const auto& c : testing::ignore_cases) {
    write_file(repo / ".gitignore", c.rules);
    const fs::path item = repo / fs::path(c.path);
    if (c.is_dir) {
      fs::create_directories(item);
    } else {
      write_file(item, "x");
    }
    auto status = run({"git", "-C", repo.string(), "check-ignore", "--no-index", "-q", "--",
                       std::string(c.path)},
                      scratch.base);
    ASSERT_TRUE(status && (*status == 0 || *status == 1))
        << "git check-ignore failed on " << c.path;
    const bool git_ignores = *status == 0;
    const bool we_ignore = IgnoreRules(parse_rules(c.rules)).matches(c.path, c.is_dir);
    EXPECT_EQ(we_ignore, git_ignores)
        << "rules " << ::testing::PrintToString(std::string(c.rules)) << ", path \"" << c.path
        << "\"" << (c.is_dir ? " (folder)" : "");
    EXPECT_EQ(git_ignores, c.ignored) << "the table disagrees with git on " << c.path;

    // Only .git stays between cases.
    for (const auto& entry : fs::directory_iterator(repo)) {
      if (entry.path().filename() != ".git") fs::remove_all(entry.path());
    }
  }
}

}  // namespace
}  // namespace nimbrel::vaultstore
