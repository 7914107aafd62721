// The nimbrel program: with --cmd NAME [JSON] it runs one command headless and prints its
// answer (JSON "-": read from standard input); otherwise it starts the desktop application.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/argument_text.h"
#include "app/desktop/desktop_services.h"
#include "app/errors/shell_error.h"
#include "app/shell/shell_config.h"
#include "platform/base/secret_string.h"
#include "platform/json/answer.h"
#include "platform/log/log.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "platform/sqlite/library_settings.h"
#include "src/headless_run.h"
#include "src/program_services.h"
#include "src/usage.h"

namespace {

using nimbrel::app::CommandResult;
using nimbrel::app::desktop::print_error_line;
using nimbrel::app::ShellError;

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The desktop run lives in the program nimbrel-desktop beside this one, so that a headless
// run never loads the toolkit and the web engine.
int run_desktop(char** argv) {
  if (!has_display()) {
    print_error_line("nimbrel: no display for the window; run one command headless with: nimbrel --cmd NAME '{json}'");
    return 1;
  }
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    print_error_line("nimbrel: cannot find the desktop program: " + error.message());
    return 1;
  }
  const std::string desktop = (self.parent_path() / "nimbrel-desktop").string();
  ::execv(desktop.c_str(), argv);
  print_error_line("nimbrel: cannot start the desktop program " + desktop + ": " + std::strerror(errno));
  return 1;
}

using WipedText = std::basic_string<char, std::char_traits<char>, nimbrel::WipingAllocator<char>>;

// All of standard input, in storage wiped when released; none when it cannot be read.
std::optional<WipedText> read_standard_input() {
  WipedText text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    ::explicit_bzero(buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return text;
  }
}

// Exits with 0 after the answer, or 1 after the error document.
int headless(int argc, char** argv) {
  nimbrel::log::init_logging();
  const std::string name = argc > 2 ? argv[2] : "";
  std::string_view text = argc > 3 ? std::string_view(argv[3]) : std::string_view("{}");
  // "-": the record comes on standard input, where a secret in it is not shown to every user
  // of the machine as the program's arguments are.
  std::optional<WipedText> from_input;
  if (text == "-") {
    from_input = read_standard_input();
    if (!from_input) {
      print_error_line(std::string("nimbrel: cannot read the arguments from standard input: ") + std::strerror(errno));
      return 2;
    }
    text = *from_input;
  }
  auto args = nimbrel::app::commands::parse_argument_text(text);
  if (!args) {
    print_error_line("nimbrel: arguments are not JSON: " + args.error().message());
    return 2;
  }

  // Released last, once nothing of the run is left working on the folder.
  std::optional<nimbrel::program::DataFolderLock> lock;
  std::optional<nimbrel::runtime::IoRunner> runner;
  std::shared_ptr<nimbrel::runtime::BlockingPool> pool;
  try {
    // The command and its blocking work run on this thread, one after another: the run has
    // nothing else to do meanwhile, and every thread more costs its start, its memory and
    // a flush of every processor's view of the memory map at each change of it.
    runner.emplace(0);
    pool = std::make_shared<nimbrel::runtime::BlockingPool>(nimbrel::runtime::BlockingPool::OnAwaitingRuntime{});
  } catch (const std::exception& e) {
    print_error_line(std::string("nimbrel: runtime: ") + e.what());
    return 1;
  }

  nimbrel::program::ProgramServices services =
      nimbrel::program::program_services(pool, nimbrel::app::read_process_environment());
  auto outcome = runner->block_on(nimbrel::program::run_headless(name, std::move(*args), std::move(services), lock));
  CommandResult result = outcome ? std::move(*outcome)
                                 : CommandResult(nimbrel::fail(ShellError::internal("task: " + outcome.error().message())));
  if (result) {
    std::string written;
    auto line = nimbrel::json::answer_view(*result, written);
    if (line) {
      nimbrel::app::desktop::print_line(*line);
      // The workers first: none may still be handing a result to the runtime as it goes.
      pool->stop();
      pool->join();
      return 0;
    }
    result = nimbrel::fail(ShellError::from_json_error(line.error()));
  }
  print_error_line(nimbrel::app::serialize_error(result.error()));
  std::fflush(stdout);
  std::_Exit(1);  // at once: background tasks are not waited for
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::fputs(nimbrel::program::usage_text().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && first == "--version") {
    std::printf("nimbrel %s\n", std::string(nimbrel::app::app_version).c_str());
    return 0;
  }
  if (first == "--cmd" && argc < 3) {
    std::fputs(nimbrel::program::usage_text().c_str(), stderr);
    return 2;
  }
  // Where SQLite is opened at its first call, that open sets it up (libraries_at_first_use.cpp).
#ifndef NIMBREL_LIBRARIES_AT_FIRST_USE
  nimbrel::sqlite::configure_sqlite_library();
#endif
  if (first == "--cmd") return headless(argc, argv);
  return run_desktop(argv);
}
