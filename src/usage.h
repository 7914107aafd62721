#pragma once
// The program's own help: how to start it, the environment it reads, and the commands.
#include <string>

namespace nimbrel::program {

// The usage text with every command of the table, one line of names at a time; ends in "\n".
std::string usage_text();

}  // namespace nimbrel::program
