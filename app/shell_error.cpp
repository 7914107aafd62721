/*
 * Finds an error code by its JSON text, relying on error_code_texts having the same order as the
 * enum.
 */
#include "app/shell_error.h"

namespace nimbrel::app {

std::optional<ErrorCode> error_code_from_text(std::string_view text) {
  for (std::size_t i = 0; i < error_code_texts.size(); ++i) {
    if (error_code_texts[i] == text) return static_cast<ErrorCode>(i);
  }
  return std::nullopt;
}

}  // namespace nimbrel::app
