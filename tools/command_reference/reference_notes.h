#pragma once
// What the reference says that the code cannot tell: each area's title, the error groups many
// commands share, and per command how it behaves in a headless run, what it answers, the
// errors particular to it and an example argument. Kept by hand beside the generator; a note
// that names no command, or a command whose answer has no record and no note, fails the check.
#include <span>
#include <string_view>

namespace nimbrel::tools {

struct AreaTitle {
  std::string_view command;  // any command of the area's module
  std::string_view title;
};

// The groups of errors that many commands share; a note names those that apply to it.
enum Shares : unsigned {
  vault_errors = 1u << 0,   // a `vault` key looked up on this device
  copy_errors = 1u << 1,    // the command works on the local copy only
  path_errors = 1u << 2,    // a vault path checked and looked up
  edit_errors = 1u << 3,    // the command changes the vault
  server_errors = 1u << 4,  // the command asks a server
};

struct SharedErrors {
  unsigned bit;
  std::string_view title;   // a heading: "Vault errors"
  std::string_view errors;  // `code` "text", one a line
};

struct CommandNote {
  std::string_view name;
  std::string_view headless{};  // empty: runs headless as in the window
  std::string_view answers{};   // a record answer: a short lead before its table of keys (what the
                                // answer is as a whole), or empty; otherwise the answer, in words
  std::string_view errors{};    // `code` "text", one a line
  std::string_view example{};   // the argument JSON; empty: made from the required keys
  unsigned shares = 0;          // the Shares groups that also apply
};

std::span<const AreaTitle> area_titles();
std::span<const SharedErrors> shared_errors();
std::span<const CommandNote> command_notes();

}  // namespace nimbrel::tools
