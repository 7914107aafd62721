/*
 * Builds a request from its main parts, leaving the other fields at their defaults. Only a user
 * principal gets a `user_id`; it is read from `request.principal` because the parameter has
 * already been moved from.
 */
#include "libs/agent/run_request.h"

namespace nimbrel::agent {

RunRequest RunRequest::make(Principal principal, EndpointRef endpoint, std::vector<ScopeVault> vaults,
                            std::string system_prompt, std::vector<Message> messages) {
  RunRequest request{.principal = std::move(principal), .endpoint = std::move(endpoint)};
  if (request.principal.kind == Principal::Kind::user) {
    request.user_id = request.principal.user + "@" + request.principal.server.to_string();
  }
  request.vaults = std::move(vaults);
  request.system_prompt = std::move(system_prompt);
  request.messages = std::move(messages);
  return request;
}

}  // namespace nimbrel::agent
