#pragma once
// The standard reason phrase of an HTTP status code ("Not Found" for 404),
// for messages that show a status; none for a code that has no registered one.
#include <optional>
#include <string_view>

namespace nimbrel::http {

std::optional<std::string_view> reason_phrase(int status);

}  // namespace nimbrel::http
