/*
 * Approves a sign-in from a scanned QR code. The server named in the payload must match a record
 * in the prefs; that record's server id then selects the account keys, whose device key signs the
 * approval text, and the signature is posted to that server. The caller gets back the server's
 * address.
 */
#include "app/identity/qr_login.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/profiles/profiles.h"
#include "app/server_access/server_api.h"
#include "app/servers/account_keys.h"
#include "app/servers/query_params.h"
#include "app/settings/server_address.h"
#include "app/state/server_url.h"
#include "libs/contracts/key_labels.h"
#include "platform/codec/base64.h"
#include "platform/codec/percent.h"

namespace nimbrel::app::identity {

runtime::asio::awaitable<Result<std::string, ShellError>> approve_qr_login(SharedState state, std::string payload) {
  const auto params = query_params(payload);
  const auto server = params.find("server");
  const auto code = params.find("code");
  if (server == params.end() || code == params.end()) co_return fail(ShellError::bad_request("not a sign-in QR"));
  auto url = checked_server_url(server->second);
  if (!url) co_return fail(std::move(url.error()));

  // The iterator found below points into this local copy, which therefore has to live across the
  // co_await that reads record->server_id.
  const Prefs prefs = state->prefs();
  const auto record = std::find_if(prefs.servers.begin(), prefs.servers.end(), [&](const ServerRecord& r) {
    // Normalising the stored address lets a record match even if it was saved in another spelling.
    return app::normalize_server_url(r.url) == *url;
  });
  if (record == prefs.servers.end()) co_return fail(ShellError::not_found("this device is not enrolled on " + *url));
  auto keys = co_await load_account_keys(keychain_of(*state), record->server_id, server_profile(state->prefs(), *url));
  if (!keys) co_return fail(std::move(keys.error()));
  const auto signature = keys->device.sign(crypto::as_bytes(contracts::qr_approval_text(code->second)));
  nlohmann::json body = {{"signature", codec::encode_base64url(signature)}};
  auto sent = co_await api_send(state, *url, "POST",
                                "/auth/qr/" + codec::percent_encode_path_segment(code->second) + "/approve",
                                std::move(body));
  if (!sent) co_return fail(std::move(sent.error()));
  co_return std::move(*url);
}

}  // namespace nimbrel::app::identity
