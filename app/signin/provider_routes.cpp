#include "app/signin/provider_routes.h"

#include <utility>

#include "app/server_access/server_api.h"
#include "libs/contracts/provider_id.h"
#include "platform/codec/percent.h"

namespace nimbrel::app::signin {
namespace {

ProviderAnswer send_to(SharedState state, std::string server, std::string method, std::string id,
                       std::string_view tail, std::optional<nlohmann::json> body = std::nullopt) {
  auto path = provider_path(id, tail);
  if (!path) co_return fail(std::move(path.error()));
  co_return co_await api_send(std::move(state), std::move(server), std::move(method), std::move(*path),
                              std::move(body));
}

}  // namespace

Result<void, ShellError> check_provider_id(const std::string& id) {
  auto parsed = contracts::ProviderId::parse(id);
  if (!parsed) return fail(ShellError::bad_request(parsed.error().message()));
  return {};
}

Result<std::string, ShellError> provider_path(std::string_view id, std::string_view tail) {
  if (id.empty() || id == "." || id == "..") return fail(ShellError::bad_request("not a provider id: " + std::string(id)));
  std::string path = "/providers/" + codec::percent_encode_path_segment(id);
  path += tail;
  return path;
}

Result<std::string, ShellError> signin_terminal_path(std::string_view id) { return provider_path(id, "/signin"); }

ProviderAnswer server_providers(SharedState state, std::string server) {
  co_return co_await api_send(std::move(state), std::move(server), "GET", "/providers");
}

ProviderAnswer put_server_provider(SharedState state, std::string server, std::string id, nlohmann::json provider) {
  co_return co_await send_to(std::move(state), std::move(server), "PUT", std::move(id), "", std::move(provider));
}

ProviderAnswer test_server_provider(SharedState state, std::string server, std::string id) {
  co_return co_await send_to(std::move(state), std::move(server), "POST", std::move(id), "/test");
}

ProviderAnswer delete_server_provider(SharedState state, std::string server, std::string id) {
  co_return co_await send_to(std::move(state), std::move(server), "DELETE", std::move(id), "");
}

ProviderAnswer logout_server_provider(SharedState state, std::string server, std::string id) {
  co_return co_await send_to(std::move(state), std::move(server), "POST", std::move(id), "/logout");
}

ProviderAnswer end_server_signin(SharedState state, std::string server, std::string id) {
  co_return co_await send_to(std::move(state), std::move(server), "DELETE", std::move(id), "/signin");
}

}  // namespace nimbrel::app::signin
