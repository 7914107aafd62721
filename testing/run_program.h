#pragma once
// Runs an outside program as a second opinion: arguments go straight to it (no shell
// reads them), its standard output comes back.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/run_environment.h"

extern char** environ;

namespace nimbrel::testing {

// Where the program's standard error goes.
enum class ErrorOutput { inherit, discard, merge };

struct RunOptions {
  std::optional<std::string> input = {};  // standard input; empty (/dev/null) when none
  ErrorOutput error_output = ErrorOutput::inherit;
  // "NAME=value" entries in place of ours, completed with the run's folders and marks
  // (run_environment.h) that they leave out
  std::optional<std::vector<std::string>> environment = {};
};

struct RunResult {
  int exit_code = -1;  // -1 when a signal ended the program
  std::string output;
};

namespace detail {

inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The input as an unnamed file: the program may read it at its pace or not at all
// without a pipe to fill or a SIGPIPE to catch.
inline int input_file(const std::string& input) {
  const int fd = ::memfd_create("nimbrel-test-input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace detail

// None when the program could not be started (for instance, it is not installed).
inline std::optional<RunResult> run_program(std::vector<std::string> argv, const RunOptions& options = {}) {
  if (argv.empty()) return std::nullopt;
  int input_fd = -1;
  if (options.input && (input_fd = detail::input_file(*options.input)) < 0) return std::nullopt;
  int out[2];
  // Close-on-exec, so that programs started meanwhile by other threads do not hold
  // the pipe open.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    if (input_fd >= 0) ::close(input_fd);
    return std::nullopt;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (options.error_output == ErrorOutput::merge) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  } else if (options.error_output == ErrorOutput::discard) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // A test that ignores or blocks SIGPIPE must not pass that on.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> environment =
      options.environment ? with_run_environment(*options.environment) : std::vector<std::string>{};
  std::vector<char*> envp = detail::c_strings(environment);
  std::vector<char*> args = detail::c_strings(argv);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), options.environment ? envp.data() : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (input_fd >= 0) ::close(input_fd);

  RunResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (spawned != 0) return std::nullopt;

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// The standard output of a run that exited with 0; none otherwise.
inline std::optional<std::string> program_output(std::vector<std::string> argv, const RunOptions& options = {}) {
  auto result = run_program(std::move(argv), options);
  if (!result || result->exit_code != 0) return std::nullopt;
  return std::move(result->output);
}

// Whether `name` is an executable file on PATH (or at that path, when it holds a '/').
inline bool program_available(std::string_view name) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return false;
  if (name.find('/') != std::string_view::npos) return executable(std::string(name));
  const char* path = std::getenv("PATH");
  const std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string_view folder = folders.substr(start, end - start);
    if (executable((folder.empty() ? std::string(".") : std::string(folder)) + "/" + std::string(name))) return true;
    if (end == folders.size()) return false;
    start = end + 1;
  }
}

}  // namespace nimbrel::testing
