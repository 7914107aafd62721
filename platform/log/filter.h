#pragma once
// The level filter: directives such as "info" or "nimbrel_lib::vaults=warn".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/log/log.h"

namespace nimbrel::log {

// Ordered like Level, with off below everything.
enum class LevelFilter : std::uint8_t { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

struct Directive {
  std::string target;  // empty for a bare level, which covers every target
  LevelFilter level = LevelFilter::off;
  bool operator==(const Directive&) const = default;
};

struct DirectiveError {
  std::string directive;
  bool operator==(const DirectiveError&) const = default;
};

// Our WebSocket client logs under exactly these two targets (protocol core and
// asynchronous adapter); the filter always silences them.
inline constexpr std::array<std::string_view, 2> websocket_targets = {"nimbrel::ws::protocol",
                                                                     "nimbrel::ws::stream"};

// "level" or "target=level"; level names are accepted in any ASCII letter case.
Result<Directive, DirectiveError> parse_directive(std::string_view text);

class Filter {
 public:
  // Comma-separated directives; empty pieces are skipped, any bad piece fails the whole text.
  static Result<Filter, DirectiveError> parse(std::string_view text);

  // A later directive replaces an earlier one for the same target.
  void add(Directive directive);

  // The directive with the longest target that begins the event's target decides;
  // an event no directive covers is not logged.
  bool enabled(Level level, std::string_view target) const noexcept;
  LevelFilter max_level() const noexcept;
  const std::vector<Directive>& directives() const noexcept { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// The filter for a value of NIMBREL_LOG (nullopt when unset): "info" when unset,
// not UTF-8 or malformed, nothing for the empty text; the WebSocket targets are
// then set to off.
Filter filter_from_setting(std::optional<std::string_view> setting);

}  // namespace nimbrel::log
