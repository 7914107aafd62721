#pragma once
// The application/x-www-form-urlencoded serializer of the WHATWG URL Standard: name=value
// pairs joined by "&", every byte other than ASCII letters, digits and "*-._" written as %XX,
// a space as "+".
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::url {

// Appends one name or value, encoded.
void form_urlencode(std::string& out, std::string_view text);

std::string form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace nimbrel::url
