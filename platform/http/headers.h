#pragma once
// Header fields of requests and answers, in wire order; names compare
// without regard to ASCII case.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::http {

struct HeaderField {
  std::string name;
  std::string value;
  // A value such as a bearer token: kept out of every diagnostic text.
  bool sensitive = false;
};

using HeaderList = std::vector<HeaderField>;

// The value of the first field with this name.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// The declared body length (first Content-Length field), when it is a plain
// decimal number.
std::optional<std::uint64_t> content_length(const HeaderList& headers);

// RFC 9110 token characters only, at least one.
bool is_token(std::string_view text);

// Visible ASCII, obs-text, space and tab; no other control character and no DEL.
bool is_valid_header_value(std::string_view value);

bool iequals(std::string_view a, std::string_view b);

}  // namespace nimbrel::http
