/*
 * Splits the scanned text into query parameters, requires three of them and passes the server
 * through the address check.
 */
#include "app/identity/link_qr.h"

#include "app/servers/query_params.h"
#include "app/state/server_url.h"

namespace nimbrel::app {

Result<LinkQr, ShellError> parse_link_qr(std::string_view payload) {
  const auto params = query_params(payload);
  const auto server = params.find("server");
  const auto code = params.find("code");
  const auto ephemeral = params.find("ephemeralPub");
  if (server == params.end() || code == params.end() || ephemeral == params.end()) {
    return fail(ShellError::bad_request("not a device link QR"));
  }
  // The result of the check, not the scanned text, goes into LinkQr, so later steps work with the
  // checked address.
  auto url = checked_server_url(server->second);
  if (!url) return fail(std::move(url.error()));
  return LinkQr{std::move(*url), code->second, ephemeral->second};
}

}  // namespace nimbrel::app
