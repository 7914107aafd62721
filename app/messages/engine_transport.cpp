/*
 * Sends one engine request through the application's server API under the fixed time limit, and
 * passes the JSON answer on or turns the error into one of the engine's two kinds.
 */
#include "app/messages/engine_transport.h"

#include "app/server_access/server_api.h"

namespace nimbrel::app::messages {

runtime::asio::awaitable<Result<nlohmann::json, e2e::E2eError>> engine_request(EngineTarget target, std::string method,
                                                                               std::string path,
                                                                               std::optional<nlohmann::json> body) {
  auto answer = co_await api_send_within(target.state, target.server, std::move(method), std::move(path),
                                         std::move(body), engine_request_timeout);
  if (answer) co_return std::move(*answer);
  if (answer.error().code == ErrorCode::conflict) co_return fail(e2e::E2eError::conflict(answer.error().message()));
  // The original error code ends here; the engine sees only the message text.
  co_return fail(e2e::E2eError::transport(answer.error().message()));
}

}  // namespace nimbrel::app::messages
