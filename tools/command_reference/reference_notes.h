#pragma once
// What the reference says that the code cannot tell: each area's title, and per command how
// it behaves in a headless run, what it answers, the errors particular to it and an example
// argument. Kept by hand beside the generator; a note that names no command fails the check.
#include <span>
#include <string_view>

namespace nimbrel::tools {

struct AreaTitle {
  std::string_view command;  // any command of the area's module
  std::string_view title;
};

struct CommandNote {
  std::string_view name;
  std::string_view headless{};  // empty: runs headless as in the window
  std::string_view answers{};   // the answer's keys, in words
  std::string_view errors{};    // `code` "text", one a line
  std::string_view example{};   // the argument JSON; empty: made from the required keys
};

std::span<const AreaTitle> area_titles();
std::span<const CommandNote> command_notes();

}  // namespace nimbrel::tools
