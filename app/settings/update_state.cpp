/*
 * Turns a stored path back into JSON text, byte for byte, and fails when it is not UTF-8.
 */
#include "app/settings/update_state.h"

#include "platform/unicode/utf8.h"

namespace nimbrel::app {

Result<std::string, std::string> PathFromText::format(const std::filesystem::path& path) const {
  if (!unicode::is_valid_utf8(path.native())) {
    return fail(std::string("path contains invalid UTF-8 characters"));
  }
  return path.native();
}

}  // namespace nimbrel::app
