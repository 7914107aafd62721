/*
 * Checks that a newly installed version really starts and restores the previous one if it does
 * not. The watching process runs watch_first_start, which passes the child a pipe through an
 * environment variable; the child picks it up with take_started_channel and answers "up" through
 * announce_started, which also clears the first-start record. While that record names a version
 * other than the running one, first_start_on_record returns it and put_back_after_failed_start can
 * act on it.
 */
#include "app/updates/first_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "app/settings/prefs_change.h"
#include "app/settings/prefs_file.h"
#include "app/state/app_state.h"
#include "app/updates/file_swap.h"
#include "app/updates/go_back.h"
#include "app/updates/install_kind.h"
#include "platform/fs/unique_fd.h"
#include "platform/log/log.h"

extern char** environ;

namespace nimbrel::app::updates {
namespace {

// A version refused once stays refused; the list keeps the latest few.
constexpr std::size_t refused_kept = 16;

// Adds the version to the refused list, records the failed swap and withdraws whatever still
// offers or announces that version. Calling it again for the same swap adds no duplicate, so a
// repeated attempt to put back is harmless to the list.
void refuse(UpdateState& update, const UpdateSwap& swap) {
  if (std::ranges::find(update.refused, swap.version) == update.refused.end()) update.refused.push_back(swap.version);
  if (update.refused.size() > refused_kept) {
    // New entries go to the end, so the oldest are dropped from the front: with 17 entries, the
    // first one goes.
    update.refused.erase(update.refused.begin(), update.refused.end() - static_cast<std::ptrdiff_t>(refused_kept));
  }
  update.not_started = swap;
  const auto offers = [&](const std::optional<Offer>& offer) { return offer && offer->release.version == swap.version; };
  if (offers(update.compatible)) update.compatible.reset();
  if (offers(update.held_back)) {
    update.held_back.reset();
    // The reasons for holding back belong to the offer just removed and would otherwise outlive
    // it.
    update.held_back_by.clear();
  }
  if (update.announced == swap.version) update.announced.reset();
}

}  // namespace

std::string not_started_text(const UpdateSwap& swap) {
  return "the update to " + swap.version + " could not start; " + swap.from + " was put back";
}

// Nullopt means there is nobody to report to. The variable is removed before its value is checked,
// so programs started later do not inherit it even when it is malformed.
std::optional<int> take_started_channel(const ProcessEnvironment& environment) {
  if (!environment.started_fd) return std::nullopt;
  ::unsetenv(std::string(started_fd_variable).c_str());
  const std::string& text = *environment.started_fd;
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // The whole text must be a number, so "7x" is refused, and 0 to 2 are the standard streams.
  if (error != std::errc{} || end != text.data() + text.size() || fd < 3) return std::nullopt;
  struct stat info {};
  // The number may point at an unrelated open file, so only a pipe is accepted; announce_started
  // later writes to it and closes it.
  if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return std::nullopt;
  // The watcher had to clear this flag for the descriptor to survive exec. Setting it again keeps
  // the pipe from leaking into this program's own children, where an open copy would hold back
  // end-of-file.
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
  return fd;
}

void announce_started(AppState& state, std::string_view running, std::optional<int> channel) {
  if (const auto& first = state.prefs().update_state.first_start) {
    // Compared before the change below resets the record that it reads.
    const bool own = first->version == running;
    auto settled = change_prefs(state, [&](Prefs& p) {
      UpdateState& update = p.update_state;
      update.first_start.reset();
      // When a version other than the recorded one is running, an installed notice is kept only if
      // it names the running version.
      if (!own && update.installed && update.installed->version != running) update.installed.reset();
    });
    if (!settled) {
      log::warn(update_log_target, "the first start of the update could not be recorded",
                {{"error", settled.error().message()}});
    } else if (own) {
      log::info(update_log_target, "the update started", {{"version", std::string(running)}});
    }
  }
  // A failed settings write above does not stop the report: the program did start, and silence
  // would make the watcher give up on it.
  if (!channel) return;
  static constexpr char up[] = "up\n";
  (void)write_all(*channel, as_bytes(std::string_view(up, sizeof up - 1)));
  ::close(*channel);
}

std::optional<UpdateSwap> first_start_on_record(const std::filesystem::path& data_dir, std::string_view running) {
  auto loaded = load_prefs(data_dir);
  // Missing evidence counts as no record, so unreadable or broken settings do not set off a
  // restore.
  if (!loaded || loaded->broken) return std::nullopt;
  const auto& first = loaded->prefs.update_state.first_start;
  if (!first || first->version == running) return std::nullopt;
  return first;
}

// Returns up once the child has reported, exited when it could not be launched or ended first, and
// silent when the deadline passed. A child that reported is normally left running. The first
// argument must be a path, because execve does not search PATH.
StartOutcome watch_first_start(const std::vector<std::string>& argv, std::chrono::milliseconds deadline, bool quiet) {
  if (argv.empty()) return StartOutcome::exited;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return StartOutcome::exited;
  fs::UniqueFd reading(ends[0]);
  fs::UniqueFd writing(ends[1]);
  fs::UniqueFd null_output(quiet ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1);

  // Everything the child needs is made before the fork: another thread may hold the
  // allocator's lock at that moment, and the child only calls what is safe after a fork.
  std::vector<std::string> variables;
  const std::string prefix = std::string(started_fd_variable) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // An inherited copy of the variable is left out, so the child sees just the one added below.
    if (!std::string_view(*entry).starts_with(prefix)) variables.emplace_back(*entry);
  }
  variables.push_back(prefix + std::to_string(writing.get()));
  std::vector<char*> envp;
  // Pointers are taken only after the list is complete. Growing the vector moves its strings, and
  // short ones keep their characters inside the object, so earlier pointers would dangle.
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = argv;
  std::vector<char*> args;
  for (auto& argument : arguments) args.push_back(argument.data());
  args.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) return StartOutcome::exited;
  if (child == 0) {
    ::setpgid(0, 0);
    ::fcntl(writing.get(), F_SETFD, 0);
    // The descriptor made by dup2 does not carry the close-on-exec flag, so the redirection
    // survives execve.
    if (null_output) ::dup2(null_output.get(), STDOUT_FILENO);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(child, child);  // as the child does, whichever runs first
  // The parent's copy of the writing end must go, or the pipe would never report end-of-file after
  // the child has closed its own.
  writing = fs::UniqueFd();

  const auto until = std::chrono::steady_clock::now() + deadline;
  // Collected across reads because a pipe may deliver "u" and "p\n" separately.
  std::string heard;
  bool open = true;
  // Reads what has come, waiting up to `wait_ms` for it; true once "up" has been heard. A
  // child that closed its end without a word may still be starting: its exit decides.
  const auto heard_up = [&](int wait_ms) {
    if (!open) {
      // A pipe at end-of-file is ready at once on each poll, so sleeping here keeps the loop from
      // spinning until the deadline.
      if (wait_ms > 0) ::usleep(static_cast<useconds_t>(wait_ms) * 1000);
      return false;
    }
    pollfd watched{.fd = reading.get(), .events = POLLIN, .revents = 0};
    if (::poll(&watched, 1, wait_ms) <= 0) return false;
    char buffer[64];
    const ssize_t got = ::read(reading.get(), buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) {
      open = false;
      return false;
    }
    heard.append(buffer, static_cast<std::size_t>(got));
    return heard.find("up\n") != std::string::npos;
  };
  int status = 0;
  while (true) {
    if (::waitpid(child, &status, WNOHANG) == child) {
      // What it said before it ended counts.
      for (int i = 0; i < 4 && open; ++i) {
        // Up to four reads of 64 bytes empty what is left in the pipe without waiting.
        if (heard_up(0)) return StartOutcome::up;
      }
      ::kill(-child, SIGKILL);  // what it left running in its group
      return StartOutcome::exited;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The wait is cut into slices so that an exit is noticed soon. With 3000 ms left it lasts at
    // most 1000 ms while the pipe is open and 50 ms once it is closed; with 20 ms left it lasts at
    // most 20.
    if (heard_up(static_cast<int>(std::min<std::int64_t>(left.count(), open ? 1000 : 50)))) return StartOutcome::up;
  }
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  // Collects the killed child so that no zombie remains, repeating the wait if a signal interrupts
  // it.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return StartOutcome::silent;
}

// An empty optional means there was nothing to put back; a swap means the previous version is in
// place again. Everything that can be checked or read is done before the first change, so a
// missing image or kept copy leaves settings and program as they were.
Result<std::optional<UpdateSwap>, ShellError> put_back_after_failed_start(const std::filesystem::path& data_dir,
                                                                          const ProcessEnvironment& environment,
                                                                          std::string_view running) {
  auto loaded = load_prefs(data_dir);
  if (!loaded) return fail(std::move(loaded.error()));
  // Copied because the next line moves the settings away.
  const UpdateState update = loaded->prefs.update_state;
  PrefsLock prefs(std::move(loaded->prefs));
  if (!update.first_start || update.first_start->version == running) return std::optional<UpdateSwap>{};
  const UpdateSwap swap = *update.first_start;
  const auto image = appimage_path(environment);
  if (!image) return fail(ShellError::unavailable("no AppImage to put the previous version back into"));
  if (!update.previous) return fail(ShellError::unavailable("no previous version is kept on this device"));
  auto kept = read_whole_file(update.previous->file);
  if (!kept) return fail(ShellError::from_io_error(kept.error()));
  // The restored file takes over the mode of the image it replaces, which keeps it executable.
  auto mode = read_mode(*image);
  if (!mode) return fail(ShellError::from_io_error(mode.error()));

  // Refused first: once the kept copy is back, nothing may offer the version again.
  auto refused = change_prefs_in(prefs, data_dir, [&](Prefs& p) { refuse(p.update_state, swap); });
  if (!refused) return fail(std::move(refused.error()));
  if (auto placed = place_file(*image, back_staging_path(*image), as_bytes(kept->bytes), *mode); !placed) {
    return fail(ShellError::from_io_error(placed.error()));
  }
  // The record goes last. If placing the file fails, first_start and previous are still there and
  // a later call can try again.
  auto forgotten = change_prefs_in(prefs, data_dir, [](Prefs& p) {
    p.update_state.first_start.reset();
    p.update_state.installed.reset();
    p.update_state.previous.reset();
  });
  if (!forgotten) return fail(std::move(forgotten.error()));
  log::warn(update_log_target, "the update could not start; the previous version was put back",
            {{"version", swap.version}, {"previous", swap.from}});
  return std::optional<UpdateSwap>(swap);
}

}  // namespace nimbrel::app::updates
