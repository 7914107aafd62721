#pragma once
// Internationalised domain names to their ASCII form (UTS #46 processing, non-transitional,
// lenient about hyphens, label lengths and the STD3 characters), through ICU.
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/url/url_error.h"

namespace nimbrel::url {

// `domain` is UTF-8. Fails with invalid_domain when the name has no ASCII form, comes out
// empty, or holds a code point no domain may hold (C0 controls, space, % and the host
// delimiters such as / : ? # @ [ ]).
Result<std::string, UrlError> domain_to_ascii(std::string_view domain);
// The same, always through ICU: domain_to_ascii takes a shorter way for plain ASCII names.
Result<std::string, UrlError> domain_to_ascii_through_icu(std::string_view domain);

// The code points an opaque host may not hold (a domain refuses these and more).
bool is_forbidden_host_code_point(char c);

}  // namespace nimbrel::url
