#pragma once
// Hands a URL or a file to the desktop's default program for it. Only the mechanism:
// which URLs and files may be opened is the caller's decision.
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace nimbrel::shell {

// Any thread; returns once the launch was handed off. The error is the desktop's text, or
// no_program_text where no program takes the URI's scheme.
Result<void, std::string> open_uri(std::string_view uri);
// What is said when no program takes the URI's scheme: the desktop's own "Operation not
// supported" tells the person nothing they can act on.
std::string no_program_text(std::string_view uri);
// An absolute local path, opened as a "file:" URI.
Result<void, std::string> open_path(std::string_view path);

}  // namespace nimbrel::shell
