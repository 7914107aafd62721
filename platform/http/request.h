#pragma once
// One HTTP request as the caller describes it. Nothing is checked here: a
// request that cannot be sent fails when it is sent, with kind invalid_request.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/headers.h"

namespace nimbrel::http {

class AddressPolicy;

struct Request {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  // Shared and immutable, so that a resend after a token renewal sends the
  // same bytes without copying them. Null: no body.
  std::shared_ptr<const std::string> body;
  // These override the client's settings for this request alone.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> timeout;  // the whole exchange, body included
  // A transfer slower than min_bytes_per_second over this long fails as timed out (whole
  // seconds); see ClientOptions.
  std::optional<std::chrono::seconds> stall_timeout;
  std::optional<long> min_bytes_per_second;
  std::optional<bool> follow_redirects;
  // Set: every address is checked before connecting (address_policy.h); curl then follows
  // no redirect and reuses no connection: open_following() does the redirects.
  std::shared_ptr<const AddressPolicy> address_policy;

  static Request make(std::string method, std::string url) {
    Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    return r;
  }

  Request& header(std::string name, std::string value, bool sensitive = false) {
    headers.push_back({std::move(name), std::move(value), sensitive});
    return *this;
  }

  Request& set_body(std::string bytes) {
    body = std::make_shared<const std::string>(std::move(bytes));
    return *this;
  }
};

}  // namespace nimbrel::http
