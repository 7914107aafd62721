#pragma once
// The engine's way to its account's server: the application's authenticated API call, its
// failures in the engine's terms (conflict stays conflict, everything else is transport).
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "libs/e2e/engine_transport.h"

namespace nimbrel::app::messages {

// The engine lock is held across its requests: one hung server must not hold every
// messaging step of the account for ever, so each request has this limit.
inline constexpr std::chrono::milliseconds engine_request_timeout{30'000};

struct EngineTarget {
  std::string server;
  SharedState state;
};

runtime::asio::awaitable<Result<nlohmann::json, e2e::E2eError>> engine_request(EngineTarget target, std::string method,
                                                                               std::string path,
                                                                               std::optional<nlohmann::json> body);

class AppEngineTransport final : public e2e::EngineTransport {
 public:
  AppEngineTransport(std::string server, SharedState state) : target_{std::move(server), std::move(state)} {}
  runtime::asio::awaitable<Result<nlohmann::json, e2e::E2eError>> request(
      std::string method, std::string path, std::optional<nlohmann::json> body) override {
    return engine_request(target_, std::move(method), std::move(path), std::move(body));
  }

 private:
  EngineTarget target_;
};

}  // namespace nimbrel::app::messages
