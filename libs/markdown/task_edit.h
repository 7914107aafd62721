#pragma once
// Ticking a task line done, or opening it again, in place.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace nimbrel::markdown {

struct EditError {
  // No task on the asked line (1-based), or no such line.
  struct NoTask {
    std::size_t line = 0;
    friend bool operator==(const NoTask&, const NoTask&) = default;
  };

  NoTask value;

  std::string message() const;
  friend bool operator==(const EditError&, const EditError&) = default;
};

// Flips the done state of the task on `line` (1-based): an open task gets "[x]" and
// " ✅ {date}" at its end, a done task gets "[ ]" and loses its first done marker and
// date. Every other byte, line endings included, stays. The date is written as given.
Result<std::string, EditError> set_task_done(std::string_view text, std::size_t line, std::string_view date);

// Exactly ten bytes shaped YYYY-MM-DD (ASCII digits); month and day are not checked.
bool is_iso_date(std::string_view text);

}  // namespace nimbrel::markdown
