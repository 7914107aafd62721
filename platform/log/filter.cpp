/*
 * Turns a comma-separated setting into a list of directives and answers from it whether an event
 * is logged. filter_from_setting runs Filter::parse, which hands each piece to parse_directive and
 * stores the result through add; enabled and max_level then only read that list. Because add keeps
 * targets unique, the order of the stored directives doesn't affect enabled.
 */
#include "platform/log/filter.h"

#include <algorithm>

#include "platform/base/ascii.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::log {
namespace {

std::optional<LevelFilter> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, LevelFilter> names[] = {
      {"off", LevelFilter::off},     {"error", LevelFilter::error}, {"warn", LevelFilter::warn},
      {"info", LevelFilter::info},   {"debug", LevelFilter::debug}, {"trace", LevelFilter::trace},
  };
  for (const auto& [name, level] : names) {
    if (equals_ignore_ascii_case(text, name)) return level;
  }
  return std::nullopt;
}

// Span and field constraints are not part of our grammar: their brackets and
// quotes make a directive malformed rather than silently different.
bool valid_target(std::string_view target) {
  return !target.empty() && target.find_first_of(" \t\r\n\f\v=,[]{}\"") == std::string_view::npos;
}

}  // namespace

Result<Directive, DirectiveError> parse_directive(std::string_view text) {
  const std::string_view directive = ascii_trim(text);
  const auto equals = directive.find('=');
  if (equals == std::string_view::npos) {
    if (auto level = parse_level(directive)) return Directive{{}, *level};
    return fail(DirectiveError{std::string(text)});
  }
  const std::string_view target = directive.substr(0, equals);
  // Only the first '=' splits, so "a=b=info" leaves "b=info" as the level text and fails. Neither
  // half is trimmed, so spaces around '=' are rejected too.
  const auto level = parse_level(directive.substr(equals + 1));
  if (!valid_target(target) || !level) return fail(DirectiveError{std::string(text)});
  return Directive{std::string(target), *level};
}

Result<Filter, DirectiveError> Filter::parse(std::string_view text) {
  Filter filter;
  while (true) {
    const auto comma = text.find(',');
    // Without a comma, npos makes this the whole remaining text, and the loop ends after it.
    const std::string_view piece = text.substr(0, comma);
    if (!ascii_trim(piece).empty()) {
      auto directive = parse_directive(piece);
      if (!directive) return fail(std::move(directive.error()));
      filter.add(std::move(*directive));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

void Filter::add(Directive directive) {
  // Erasing first keeps one entry per target and moves a repeated target to the end.
  std::erase_if(directives_, [&](const Directive& d) { return d.target == directive.target; });
  directives_.push_back(std::move(directive));
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    // For target "nimbrel_lib::vaults", a directive for "nimbrel_lib" (11 characters) beats the
    // empty target of a bare level (0). Two different matching prefixes can't have equal length,
    // so no tie arises.
    if (target.starts_with(directive.target) &&
        (best == nullptr || directive.target.size() > best->target.size())) {
      best = &directive;
    }
  }
  // off is 0 and the lowest Level is 1, so an off directive passes nothing.
  return best != nullptr && static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(best->level);
}

LevelFilter Filter::max_level() const noexcept {
  LevelFilter most = LevelFilter::off;
  for (const auto& directive : directives_) most = std::max(most, directive.level);
  return most;
}

Filter filter_from_setting(std::optional<std::string_view> setting) {
  Filter filter;
  if (setting && unicode::is_valid_utf8(*setting)) {
    if (auto parsed = Filter::parse(*setting)) filter = std::move(*parsed);
    else filter.add({{}, LevelFilter::info});
  } else {
    filter.add({{}, LevelFilter::info});
  }
  // Added last, so that add drops what the setting said about these two targets.
  for (const auto target : websocket_targets) filter.add({std::string(target), LevelFilter::off});
  return filter;
}

}  // namespace nimbrel::log
