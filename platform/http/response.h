#pragma once
// Answers: the head (status and header fields of the final answer, after any
// redirects that were followed) and, for whole answers, the body bytes.
// Every status is an answer, 4xx and 5xx included; only transport failures
// are errors.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/http/headers.h"

namespace nimbrel::http {

struct ResponseHead {
  int status = 0;
  HeaderList headers;

  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
  std::optional<std::uint64_t> content_length() const { return http::content_length(headers); }
};

struct Response : ResponseHead {
  std::string body;  // bytes as received, not necessarily UTF-8
};

}  // namespace nimbrel::http
