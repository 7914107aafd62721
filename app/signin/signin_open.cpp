#include "app/signin/signin_open.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "app/server_access/server_api.h"
#include "app/signin/provider_routes.h"
#include "app/signin/signin_registry.h"
#include "app/signin/signin_relay.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/task.h"
#include "platform/ws/client.h"

namespace nimbrel::app::signin {
namespace {

namespace asio = runtime::asio;

ShellError open_failure(const ws::Error& error) {
  if (error.kind == ws::Error::Kind::status) {
    return error_from_response(static_cast<std::uint16_t>(error.status), error.body);
  }
  return server_unreachable(http::Error{.kind = http::ErrorKind::connect, .stage = http::Stage::send,
                                        .text = error.text});
}

}  // namespace

asio::awaitable<Result<std::string, ShellError>> open_signin_session(SharedState state, std::string server,
                                                                     std::string id, std::uint16_t cols,
                                                                     std::uint16_t rows) {
  auto client = ws::build_upgrade_client(state->environment.tls_checks_off());
  if (!client) co_return fail(ShellError::internal(client.error().message()));
  auto token = co_await session_token(state, server);
  if (!token) co_return fail(std::move(token.error()));
  if (auto checked = check_provider_id(id); !checked) co_return fail(std::move(checked.error()));
  auto route = signin_terminal_path(id);
  if (!route) co_return fail(std::move(route.error()));

  std::string url = api_base(*state->tunnels.routes, server);
  url += api_root;
  url += *route;
  ws::Headers headers{{"Authorization", "Bearer " + *token}};
  auto opening = (*client)->open(std::move(url), std::move(headers));
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(open_failure(opened.error()));

  std::string session = codec::Ulid::generate().to_string();
  auto [sender, receiver] = runtime::make_channel<SigninInput>(signin_queue_capacity);
  const auto executor = co_await asio::this_coro::executor;
  auto registered = signin_registry().register_session(session, sender, executor);
  if (!registered) co_return fail(std::move(registered.error()));

  const nlohmann::ordered_json size{{"type", "resize"}, {"cols", cols}, {"rows", rows}};
  auto sizing = opened->send_text(size.dump());
  (void)co_await std::move(sizing);
  auto relay = signin_relay(std::move(*opened), session, std::move(receiver), std::move(sender), state);
  signin_registry().relay_started();
  runtime::spawn_detached(executor, std::move(relay));
  co_return session;
}

}  // namespace nimbrel::app::signin
