/*
 * Checks the test helpers against the real system: real folders and links, this process's own
 * environment, and small standard programs whose output is compared byte for byte. Several tests
 * change state that the whole process shares (environment variables, the handling of SIGPIPE), so
 * each change is tied to a scope or put back by hand before the results are judged. The two tests
 * of a child's environment share one made-up run, so their expected strings depend on its values
 * and on the order of its carried names.
 */
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/run_environment.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, IsFreshAndGoesWithReadOnlyContentButNotThroughLinks) {
  TempDir outside;
  std::ofstream(outside / "kept") << "kept";
  // Read-only on purpose: a cleanup that followed the link made below would add owner rights here,
  // and the last permission check would show it.
  fs::permissions(outside.path(), fs::perms::owner_read | fs::perms::owner_exec);
  fs::path gone;
  {
    TempDir dir;
    // A copy of the path, since `dir` no longer exists when the removal is checked.
    gone = dir;
    EXPECT_TRUE(fs::is_directory(gone));
    EXPECT_TRUE(fs::is_empty(gone));
    EXPECT_NE(dir.path(), outside.path());
    fs::create_directories(dir / "a" / "b");
    std::ofstream(dir / "a" / "b" / "file") << "x";
    // `b` is closed before `a`: once `a` has no permissions, an ordinary user cannot reach `b`
    // through it. The cleanup has to reopen them in the opposite order, parent first.
    fs::permissions(dir / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(dir / "a", fs::perms::none);
    fs::create_directory_symlink(outside.path(), dir / "link");
  }
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(fs::status(outside.path()).permissions(), fs::perms::owner_read | fs::perms::owner_exec);
  std::string kept;
  std::ifstream(outside / "kept") >> kept;
  EXPECT_EQ(kept, "kept");
}

TEST(ScopedEnv, SetsUnsetsAndRestoresEachLevel) {
  const char* name = "NIMBREL_TESTING_VARIABLE";
  // Keeps an unset variable (none) apart from one set to the empty text, and copies the text
  // because a later setenv may invalidate getenv's pointer.
  auto value = [&]() -> std::optional<std::string> {
    const char* text = std::getenv(name);
    return text ? std::optional<std::string>(text) : std::nullopt;
  };
  ASSERT_EQ(value(), std::nullopt);
  {
    ScopedEnv outer(name, "a=b c");
    EXPECT_EQ(value(), "a=b c");
    {
      ScopedEnv inner(name, std::nullopt);
      EXPECT_EQ(value(), std::nullopt);
      {
        ScopedEnv empty(name, "");
        EXPECT_EQ(value(), "");
      }
      EXPECT_EQ(value(), std::nullopt);
    }
    EXPECT_EQ(value(), "a=b c");
  }
  EXPECT_EQ(value(), std::nullopt);
  // setenv refuses a name that holds '=', so the constructor throws.
  EXPECT_THROW(ScopedEnv("BAD=NAME", "x"), std::system_error);
}

TEST(RunProgram, ArgumentsReachTheProgramUntouched) {
  // printf reuses its format for each remaining argument, so five arguments give five bracketed
  // lines and the empty one still shows as [].
  const auto run = run_program({"printf", "[%s]\\n", "two words", "'quoted' \"too\"", "$HOME;`id`", "*", ""});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->output, "[two words]\n['quoted' \"too\"]\n[$HOME;`id`]\n[*]\n[]\n");
}

TEST(RunProgram, InputIsDeliveredWholeAndIsEmptyWhenNone) {
  // One MiB, more than a Linux pipe holds by default, and 7 is odd, so `i * 7 % 256` runs through
  // all 256 byte values, zero and newline included.
  std::string input(1 << 20, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 % 256);
  EXPECT_EQ(program_output({"cat"}, {.input = input}), input);
  // A program that reads nothing of a large input still ends normally.
  EXPECT_EQ(program_output({"true"}, {.input = input}), "");
  EXPECT_EQ(program_output({"cat"}), "");
}

TEST(RunProgram, ExitCodesSignalsAndMissingPrograms) {
  const auto exited = run_program({"sh", "-c", "echo partial; exit 3"});
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->exit_code, 3);
  EXPECT_EQ(exited->output, "partial\n");
  EXPECT_EQ(program_output({"sh", "-c", "echo partial; exit 3"}), std::nullopt);

  // The shell kills itself, so there is no exit status to read and exit_code keeps its initial -1.
  const auto killed = run_program({"sh", "-c", "kill -KILL $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, -1);

  EXPECT_EQ(run_program({"nimbrel-no-such-program"}), std::nullopt);
  EXPECT_EQ(run_program({}), std::nullopt);
}

TEST(RunProgram, StandardErrorMergedOrDiscarded) {
  const std::vector<std::string> both = {"sh", "-c", "echo out; echo err >&2"};
  EXPECT_EQ(program_output(both, {.error_output = ErrorOutput::merge}), "out\nerr\n");
  EXPECT_EQ(program_output(both, {.error_output = ErrorOutput::discard}), "out\n");
}

// A made-up run: its home, a cache folder beneath it, the graphics cache beneath that, and a
// folder beside the home whose name starts as the home's does.
struct MadeUpRun {
  // The list's order is the order in which left-out names are appended, which the expected outputs
  // rely on. It names itself so that a child gets the list too.
  ScopedEnv carry{"NIMBREL_TEST_CARRY", "HOME XDG_CACHE_HOME MESA_SHADER_CACHE_DIR XDG_RUNTIME_DIR NIMBREL_TEST_CARRY"};
  ScopedEnv home{"HOME", "/run/home"};
  ScopedEnv cache{"XDG_CACHE_HOME", "/run/home/.cache"};
  ScopedEnv mesa{"MESA_SHADER_CACHE_DIR", "/run/home/.cache/gl"};
  // Begins with "/run/home", but the next character is 'w' and not '/', so it must stay put when
  // HOME moves.
  ScopedEnv runtime{"XDG_RUNTIME_DIR", "/run/homework"};
};

TEST(RunProgram, EnvironmentIsReplacedWhenGivenAndCompletedWithTheRunsSet) {
  {
    ScopedEnv outside_a_run("NIMBREL_TEST_CARRY", std::nullopt);
    EXPECT_EQ(program_output({"env"}, {.environment = std::vector<std::string>{"ONLY=this"}}), "ONLY=this\n");
  }
  MadeUpRun run;
  // Only HOME is given, so both caches move by its prefix: "/run/home/.cache/gl" loses "/run/home"
  // and becomes "/t/.cache/gl".
  EXPECT_EQ(program_output({"env"}, {.environment = std::vector<std::string>{"ONLY=this", "HOME=/t"}}),
            "ONLY=this\nHOME=/t\nXDG_CACHE_HOME=/t/.cache\nMESA_SHADER_CACHE_DIR=/t/.cache/gl\n"
            "XDG_RUNTIME_DIR=/run/homework\nNIMBREL_TEST_CARRY=" + std::string(std::getenv("NIMBREL_TEST_CARRY")) + "\n");
  ScopedEnv ours("NIMBREL_TESTING_VARIABLE", "inherited");
  EXPECT_EQ(program_output({"sh", "-c", "echo \"$NIMBREL_TESTING_VARIABLE\""}), "inherited\n");
}

// Each carried name left out gets the run's value, moved beneath the nearest folder the test
// chose; what the test gave stays as it is.
TEST(RunEnvironment, LeftOutFoldersGoBeneathTheTestsOwn) {
  MadeUpRun run;
  const std::string carry = "NIMBREL_TEST_CARRY=" + std::string(std::getenv("NIMBREL_TEST_CARRY"));
  // In the second case the graphics cache lies beneath both HOME (9 characters) and XDG_CACHE_HOME
  // (16); the longer prefix wins, giving "/c/gl" and not "/t/.cache/gl". In the third, an empty
  // value still counts as given and is left alone.
  struct Case {
    std::vector<std::string> given, expected;
  } cases[] = {
      {{}, {"HOME=/run/home", "XDG_CACHE_HOME=/run/home/.cache", "MESA_SHADER_CACHE_DIR=/run/home/.cache/gl",
            "XDG_RUNTIME_DIR=/run/homework", carry}},
      {{"HOME=/t", "XDG_CACHE_HOME=/c"},
       {"HOME=/t", "XDG_CACHE_HOME=/c", "MESA_SHADER_CACHE_DIR=/c/gl", "XDG_RUNTIME_DIR=/run/homework", carry}},
      {{"XDG_RUNTIME_DIR=/r", "HOME=/u", "MESA_SHADER_CACHE_DIR="},
       {"XDG_RUNTIME_DIR=/r", "HOME=/u", "MESA_SHADER_CACHE_DIR=", "XDG_CACHE_HOME=/u/.cache", carry}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_run_environment(c.given), c.expected) << ::testing::PrintToString(c.given);
  }
}

TEST(RunProgram, SigpipeIsNeitherIgnoredNorBlockedInTheProgram) {
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, and so does a blocked one, so without a reset the
  // child would inherit both.
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  sigset_t pipe_only, old_mask;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask), 0);
  // /proc/self is grep itself here, so the masks are the child's. With no matching line grep exits
  // with 1 and there is no output, so the loop below cannot pass on nothing.
  const auto status = program_output({"grep", "-E", "^Sig(Ign|Blk):", "/proc/self/status"});
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(status);
  // Each line ends in a hexadecimal mask whose bit 12 stands for SIGPIPE (13).
  for (std::size_t at = 0; (at = status->find('\n', at)) != std::string::npos; ++at) {
    // The 16 digits just before the newline are the mask; a set SIGPIPE would read
    // 0000000000001000.
    const unsigned long mask = std::stoul(status->substr(at - 16, 16), nullptr, 16);
    EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0u) << *status;
  }
}

TEST(ProgramAvailable, LooksOnThePathForExecutableFiles) {
  EXPECT_TRUE(program_available("sh"));
  EXPECT_TRUE(program_available("/bin/sh"));
  EXPECT_FALSE(program_available("nimbrel-no-such-program"));
  EXPECT_FALSE(program_available(""));

  TempDir dir;
  std::ofstream(dir / "tool") << "#!/bin/sh\n";
  std::ofstream(dir / "plain") << "";
  fs::create_directory(dir / "folder");
  fs::permissions(dir / "tool", fs::perms::owner_all);
  // Given execute rights so that only the check for a regular file can reject it.
  fs::permissions(dir / "folder", fs::perms::owner_all);
  // The empty entry between the colons means the current folder, and the search must go on past it
  // and the nonexistent one to reach `dir`. The usual folders are left out, so `sh` is no longer
  // found.
  ScopedEnv path("PATH", "/nonexistent::" + dir.path().string());
  EXPECT_TRUE(program_available("tool"));
  EXPECT_FALSE(program_available("plain"));
  EXPECT_FALSE(program_available("folder"));
  EXPECT_FALSE(program_available("sh"));
  EXPECT_FALSE(program_available((dir / "plain").string()));
}

}  // namespace
}  // namespace nimbrel::testing
