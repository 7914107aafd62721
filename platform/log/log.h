#pragma once
// Structured logging: every module includes this, so it stays small.
//
//   log::info("nimbrel_lib::vaults", "copy opened", {{"vault", id}, {"files", n}});
//
// Field values are text, signed or unsigned integers, floats or booleans and
// nothing else: records are never logged implicitly, so a secret only reaches a
// log when a caller names it. Values are views, valid for the call only.
// A filtered-out event costs one relaxed atomic load; guard expensive field
// values with `enabled` when they must be computed.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>

namespace nimbrel::log {

// Ordered from least to most verbose, so that a filter passes levels <= its own.
enum class Level : std::uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

class Value {
 public:
  enum class Kind : std::uint8_t { text, integer, unsigned_integer, floating, boolean };

  template <class T>
    requires std::convertible_to<const T&, std::string_view>
  Value(const T& text) noexcept : kind_(Kind::text), text_(text) {}

  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
             !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>)
  Value(T number) noexcept {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::integer;
      integer_ = number;
    } else {
      kind_ = Kind::unsigned_integer;
      unsigned_ = number;
    }
  }

  template <std::floating_point T>
  Value(T number) noexcept : kind_(Kind::floating), floating_(static_cast<double>(number)) {}

  // A template, so that pointers never turn into booleans.
  template <std::same_as<bool> T>
  Value(T flag) noexcept : kind_(Kind::boolean), boolean_(flag) {}

  Kind kind() const noexcept { return kind_; }
  std::string_view text() const noexcept { return text_; }
  std::int64_t integer() const noexcept { return integer_; }
  std::uint64_t unsigned_integer() const noexcept { return unsigned_; }
  double floating() const noexcept { return floating_; }
  bool boolean() const noexcept { return boolean_; }

 private:
  Kind kind_;
  std::string_view text_;
  union {
    std::int64_t integer_ = 0;
    std::uint64_t unsigned_;
    double floating_;
    bool boolean_;
  };
};

struct Field {
  std::string_view name;
  Value value;
};

using Fields = std::initializer_list<Field>;

// Sets up the process-wide logger from NIMBREL_LOG. Only the first call counts.
void init_logging() noexcept;

namespace detail {
// The most verbose level any directive lets through; 0 while no logger is installed.
extern std::atomic<std::uint8_t> max_level;
bool target_enabled(Level level, std::string_view target) noexcept;
void emit(Level level, std::string_view target, std::string_view message, Fields fields) noexcept;
}  // namespace detail

inline bool enabled(Level level, std::string_view target) noexcept {
  if (static_cast<std::uint8_t>(level) > detail::max_level.load(std::memory_order_relaxed)) return false;
  return detail::target_enabled(level, target);
}

inline void event(Level level, std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  if (enabled(level, target)) detail::emit(level, target, message, fields);
}

inline void error(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, Fields fields = {}) noexcept {
  event(Level::trace, target, message, fields);
}

}  // namespace nimbrel::log
