#pragma once
// Internal: turns a failed curl transfer into an Error whose text names the
// kind of failure and never the request's URL.
#include <curl/curl.h>

#include <string_view>

#include "platform/http/error.h"

namespace nimbrel::http::detail {

struct FailureFacts {
  CURLcode code = CURLE_OK;
  long os_errno = 0;
  std::string_view curl_text;  // curl's error buffer
  Stage stage = Stage::send;
  std::string_view url;    // must not show up in the text
  std::string_view query;  // nor this
};

Error describe_failure(const FailureFacts& facts);

Error canceled_error(Stage stage);

}  // namespace nimbrel::http::detail
