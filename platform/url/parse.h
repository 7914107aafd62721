#pragma once
// Text to URL, after the WHATWG URL Standard's basic parser: leading and trailing C0 controls
// and spaces are dropped and tabs and newlines removed anywhere; schemes are lower-cased;
// special schemes get domain hosts through IDNA, IPv4/IPv6 addresses, default ports dropped,
// "." and ".." resolved and "\" read as "/"; other schemes keep opaque hosts and paths.
// Ill-formed UTF-8 counts as U+FFFD.
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url.h"
#include "platform/url/url_error.h"

namespace nimbrel::url {

Result<Url, UrlError> parse(std::string_view input);
// `input` may be relative: "../x", "?q", "//host/p" are resolved against `base`.
Result<Url, UrlError> parse(std::string_view input, const Url& base);

}  // namespace nimbrel::url
