/*
 * Installs a socket callback on a transfer and reports its refusals through a flag on that
 * transfer, which the engine reads when the transfer ends.
 */
#include "platform/http/policy_socket.h"

#include <sys/socket.h>

#include "platform/http/curl_api.h"
#include "platform/http/transfer.h"

namespace nimbrel::http::detail {

namespace {

curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  // Any purpose other than an outgoing connection is refused without asking the policy.
  if (purpose != CURLSOCKTYPE_IPCXN || !t->policy->admits(&address->addr, address->addrlen)) {
    // Lets Engine::finish() report the policy's refusal instead of a plain failure to connect.
    t->address_refused = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

bool apply_address_policy(Transfer& t) {
  bool ok = true;
  // After the first refused option, the later ones are no longer set.
  auto set = [&](CURLoption opt, auto value) { ok = ok && curl().easy_setopt(t.easy, opt, value) == CURLE_OK; };
  set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&t));
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_PROXY, "");
  return ok;
}

Error address_refused_error(Stage stage) {
  return Error{ErrorKind::connect, stage, std::string(address_refused_text)};
}

}  // namespace nimbrel::http::detail
