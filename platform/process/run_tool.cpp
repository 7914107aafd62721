/*
 * Spawns a program with a pipe as its standard output, reads the pipe until it closes, then waits
 * for the exit status. One deadline covers both phases. Output is returned only once the child has
 * been reaped with status 0; a timeout or too much output goes through kill_and_reap first, so no
 * zombie stays behind.
 */
#include "platform/process/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace nimbrel::process {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void kill_and_reap(pid_t child) {
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> run_tool(const ToolRun& run) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends from leaking into the child; the dup2 copy on descriptor 1 does
  // not inherit the flag and survives the exec.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd read_end{pipe_fds[0]};
  Fd write_end{pipe_fds[1]};

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(run.program.c_str()));
  for (const std::string& argument : run.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, run.program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(write_end.fd);
  // While the parent held a write end, read could never report end of file. The -1 stops ~Fd from
  // closing the same number again.
  write_end.fd = -1;
  if (spawned != 0) return std::nullopt;

  const auto deadline = std::chrono::steady_clock::now() + run.limit;
  std::string output;
  char buffer[16384];
  while (true) {
    // The cast rounds towards zero, so 0.8 ms left counts as 0 and ends the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill_and_reap(child);
      return std::nullopt;
    }
    pollfd watched{read_end.fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline check above ends the wait
    const ssize_t n = ::read(read_end.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
    // Exactly max_output bytes still pass.
    if (output.size() > run.max_output) {
      kill_and_reap(child);
      return std::nullopt;
    }
  }
  // Output closed: the child has exited or closed it; it still gets the rest of the limit.
  while (true) {
    int status = 0;
    // WNOHANG keeps this wait from blocking past the deadline.
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return std::nullopt;
    if (done == child) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
      return output;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_and_reap(child);
      return std::nullopt;
    }
    ::usleep(10000);
  }
}

}  // namespace nimbrel::process
