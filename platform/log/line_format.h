#pragma once
// One log line: a compact JSON object ending in "\n", keys in the order
// timestamp, level, fields (message first), target.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace nimbrel::log {

// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view level_name(Level level) noexcept;

// RFC 3339 in UTC with exactly six digits of microseconds: 2024-05-01T10:02:03.000004Z.
std::string format_timestamp(std::chrono::system_clock::time_point time);

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, std::span<const Field> fields);

// Appends `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace nimbrel::log
