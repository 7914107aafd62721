#pragma once
// How the engine reaches its account's server: one authenticated JSON request at a time.
// A conflict answer arrives as conflict, every other failure as transport; a success is
// the answer's JSON. The application carries it over HTTP; tests use the fake server's
// conversation model directly.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "libs/e2e/e2e_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::e2e {

class EngineTransport {
 public:
  virtual ~EngineTransport() = default;
  // `path` is relative to the server's API root; `body` is sent as JSON when present.
  virtual runtime::asio::awaitable<Result<nlohmann::json, E2eError>> request(
      std::string method, std::string path, std::optional<nlohmann::json> body) = 0;
};

}  // namespace nimbrel::e2e
