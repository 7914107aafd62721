#pragma once
// Why a wait ended without what it waited for.
#include <string_view>

namespace nimbrel::runtime {

enum class WaitError {
  cancelled,  // the waiting coroutine was cancelled (aborted, timed out, lost a select)
  closed,     // the other side is gone and nothing more will come
};

// Answers of the non-waiting forms.
enum class TryRecvError { empty, closed };
enum class TrySendError { full, closed };

constexpr std::string_view to_string(WaitError e) {
  return e == WaitError::cancelled ? "cancelled" : "closed";
}
constexpr std::string_view to_string(TryRecvError e) {
  return e == TryRecvError::empty ? "empty" : "closed";
}
constexpr std::string_view to_string(TrySendError e) {
  return e == TrySendError::full ? "full" : "closed";
}

}  // namespace nimbrel::runtime
