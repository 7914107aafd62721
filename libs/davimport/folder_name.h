#pragma once
// Folder names made from names that people typed or another system gave: the characters a
// folder name may not hold become "-", and the ends are trimmed. The result may be empty and
// still has to pass the vault path rules; what an empty one means is the caller's choice.
#include <string>
#include <string_view>

namespace nimbrel::davimport {

std::string safe_folder_name(std::string_view text);

}  // namespace nimbrel::davimport
