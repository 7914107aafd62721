#pragma once
// Program runs on a medium of the test's own: a shell script in a mount namespace of its own,
// so that what it mounts is seen by the runs it starts and by nothing else, and goes when the
// script ends.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/run_program.h"

namespace nimbrel::program::testing {

enum class Mounter {
  // A user namespace of its own as well: a memory file system mounts there without privileges.
  user,
  // The account's own root (a loop device needs it), in a process namespace of its own too, so
  // that a file system's daemon ends with the script.
  root,
};

// `script` run by sh with `environment` and `args` as $1…, its output and errors merged; none
// where this system makes no such namespace (the script exits 77 when its mount is refused).
inline std::optional<nimbrel::testing::RunResult> in_own_mounts(std::vector<std::string> environment,
                                                               const std::string& script,
                                                               std::vector<std::string> args,
                                                               Mounter mounter = Mounter::user) {
  nimbrel::testing::RunOptions options;
  options.environment = std::move(environment);
  options.error_output = nimbrel::testing::ErrorOutput::merge;
  std::vector<std::string> argv{"/usr/bin/unshare"};
  if (mounter == Mounter::user) {
    argv.push_back("-rm");
  } else {
    // A /proc of the namespace's own, so that what reads its own process there (the leak
    // checker of a sanitized build among them) finds it.
    argv.insert(argv.end(), {"-mpf", "--kill-child", "--mount-proc"});
  }
  argv.insert(argv.end(), {"/bin/sh", "-c", script, "sh"});
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = nimbrel::testing::run_program(argv, options);
  EXPECT_TRUE(ran);
  if (!ran || ran->exit_code == 77 || ran->output.find("unshare:") != std::string::npos) return std::nullopt;
  return std::move(*ran);
}

}  // namespace nimbrel::program::testing
