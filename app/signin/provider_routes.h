#pragma once
// The provider routes a server offers its users, one typed call each: the list, a provider's
// put, test, delete and claude-code sign-out, and the route of its sign-in terminal. Each
// call names its method and route once and hands back the server's answer, or its error as
// api_send describes it. Server addresses are used as given (a command normalises its own);
// a provider id goes into the route as one path segment.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::signin {

using ProviderAnswer = runtime::asio::awaitable<Result<nlohmann::json, ShellError>>;

// The id as a provider id of this device or for a sign-in; bad_request with the id rule's
// text otherwise. (A server's own provider ids are its to judge.)
Result<void, ShellError> check_provider_id(const std::string& id);

// "/providers/{id}{tail}" with the id percent-encoded as one segment. "", "." and ".." would
// name another route: bad_request "not a provider id: {id}".
Result<std::string, ShellError> provider_path(std::string_view id, std::string_view tail = "");

ProviderAnswer server_providers(SharedState state, std::string server);  // GET /providers
ProviderAnswer put_server_provider(SharedState state, std::string server, std::string id,
                                   nlohmann::json provider);                  // PUT /providers/{id}
ProviderAnswer test_server_provider(SharedState state, std::string server, std::string id);    // POST …/test
ProviderAnswer delete_server_provider(SharedState state, std::string server, std::string id);  // DELETE …
ProviderAnswer logout_server_provider(SharedState state, std::string server, std::string id);  // POST …/logout
// DELETE /providers/{id}/signin: the provider's sign-in on the server ends.
ProviderAnswer end_server_signin(SharedState state, std::string server, std::string id);

// The sign-in terminal's route, "/providers/{id}/signin" (a WebSocket below the API root).
Result<std::string, ShellError> signin_terminal_path(std::string_view id);

}  // namespace nimbrel::app::signin
