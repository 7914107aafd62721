#pragma once
// Reading the query of a URL or of a scanned payload, as every link the program accepts
// carries it: form-encoded pairs after the first "?".
#include <map>
#include <string>
#include <string_view>

namespace nimbrel::app {

// "+" is a space, "%" and two hexadecimal digits one byte; any other "%" stays as it is.
// The bytes become UTF-8 text, each invalid sequence U+FFFD. Never fails.
std::string percent_decode_form(std::string_view component);

// Names to values of everything after the first "?": pairs split at "&" (empty ones
// skipped), each at its first "=" (none: an empty value), both sides decoded; a later name
// replaces an earlier one. "#" means nothing here. No "?": the empty map.
std::map<std::string, std::string> query_params(std::string_view text);

}  // namespace nimbrel::app
