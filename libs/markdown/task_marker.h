#pragma once
// The emoji markers of a task line.
#include <cstddef>
#include <optional>
#include <string_view>

namespace nimbrel::markdown {

// U+FE0F, which may follow a marker's emoji and then belongs to the marker.
inline constexpr std::string_view variation_selector = "\xEF\xB8\x8F";

// In the order they are tested at each position.
enum class TaskMarker { due, scheduled, done, question, high, medium, low };

struct FoundMarker {
  std::size_t start = 0;
  std::size_t length = 0;  // a following U+FE0F included
  TaskMarker marker = TaskMarker::due;

  friend bool operator==(const FoundMarker&, const FoundMarker&) = default;
};

// The first marker at or after byte `from` (a character boundary).
std::optional<FoundMarker> next_task_marker(std::string_view text, std::size_t from);

}  // namespace nimbrel::markdown
