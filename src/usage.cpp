#include "src/usage.h"

#include <string_view>

#include "app/commands/command_table.h"

namespace nimbrel::program {

namespace {

constexpr std::string_view usage_head =
    "Usage:\n"
    "  nimbrel [--hidden] [nimbrel://LINK | FILE]...   open the window (--hidden: start in the tray)\n"
    "  nimbrel --cmd NAME [JSON|-]                     run one command headless (-: JSON from standard input)\n"
    "  nimbrel --help | --version\n"
    "\n"
    "A headless run prints the command's events, then its answer on the last line (exit status 0);\n"
    "an error goes to standard error as {\"error\":{\"code\",\"message\",\"details\"}} (1); arguments that\n"
    "are not JSON, or a wrong usage, exit with 2.\n"
    "\n"
    "Environment:\n"
    "  NIMBREL_APP_DATA     the data folder (required by a headless run)\n"
    "  NIMBREL_KEYCHAIN     where secrets go: memory (this run only) or file:PATH (mode 0600);\n"
    "                       the desktop keyring when unset\n"
    "  NIMBREL_LOG          log level (off, error, warn, info, debug, trace) or target=level list\n"
    "  NIMBREL_RENDEZVOUS   the rendezvous service: none, or host:port[,host:port]\n"
    "  NIMBREL_TUNNEL       off keeps the in-app tunnel down\n"
    "  NIMBREL_NO_AUTOSTART 1 keeps the window from turning start at login on\n"
    "\n"
    "Commands (their keys, answers and errors: docs/commands.md):\n";

}  // namespace

std::string usage_text() {
  std::string text(usage_head);
  std::string line = " ";
  app::commands::command_table().for_each([&](const app::commands::CommandRow& row) {
    if (line.size() + 1 + row.name.size() > 96) {
      text += line + "\n";
      line.resize(1);  // the leading space; assigning " " trips g++ 12's -Wrestrict
    }
    line += ' ';
    line += row.name;
  });
  text += line + "\n";
  return text;
}

}  // namespace nimbrel::program
