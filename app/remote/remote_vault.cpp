/*
 * Turns each operation on a vault's files into one request on the shared vault routes. Calls that
 * need no header of their own go through api_send, which also records the server's state and may
 * repeat a dropped GET. Chunk upload, commit and delete build their request with api_request and
 * send it with request_json, which does neither. open_chunk alone hands back an open stream
 * instead of a JSON value.
 */
#include "app/remote/remote_vault.h"

#include <utility>

#include "app/server_access/server_api.h"
#include "libs/syncclient/http/vault_routes.h"

namespace nimbrel::app {

namespace vault_routes = syncclient::vault_routes;

// The vault's id is turned into text once and kept, so the `vault` argument need not outlive the
// constructor.
RemoteVault::RemoteVault(std::shared_ptr<AppState> state, std::string server, const codec::Ulid& vault)
    : state_(std::move(state)), server_(std::move(server)), vault_(vault.to_string()) {}

RemoteVault::Call<nlohmann::json> RemoteVault::manifest(std::uint64_t since_rev) const {
  co_return co_await api_send(state_, server_, "GET", vault_routes::manifest_path(vault_, since_rev));
}

RemoteVault::Call<nlohmann::json> RemoteVault::file(std::string path) const {
  co_return co_await api_send(state_, server_, "GET", vault_routes::file_path(vault_, path));
}

RemoteVault::Call<http::ResponseStream> RemoteVault::open_chunk(std::string hash) const {
  auto request = co_await api_request(state_, server_, "GET", vault_routes::chunk_path(vault_, hash));
  // Without a session token the call ends here, before anything is sent.
  if (!request) co_return fail(std::move(request.error()));
  auto stream = co_await state_->http.open(std::move(*request));
  if (!stream) co_return fail(server_unreachable(stream.error()));
  co_return std::move(*stream);
}

RemoteVault::Call<nlohmann::json> RemoteVault::missing_chunks(nlohmann::json hashes) const {
  // A named local, so that no temporary has to live across the await.
  std::optional<nlohmann::json> query = nlohmann::json{{"hashes", std::move(hashes)}};
  co_return co_await api_send(state_, server_, "POST", vault_routes::path(vault_routes::missing_chunks, vault_),
                              std::move(query));
}

RemoteVault::Call<nlohmann::json> RemoteVault::put_chunk(std::string hash, std::string bytes) const {
  auto request = co_await api_request(state_, server_, "PUT", vault_routes::chunk_path(vault_, hash));
  if (!request) co_return fail(std::move(request.error()));
  request->header("content-type", "application/octet-stream");
  // The bytes go raw, under the hash the caller gives; the two are not compared here.
  request->set_body(std::move(bytes));
  co_return co_await request_json(state_->http, std::move(*request));
}

RemoteVault::Call<nlohmann::json> RemoteVault::put_file(std::string path, std::string hash, std::string chunk_refs,
                                                        std::optional<std::uint64_t> parent_rev) const {
  auto commit = co_await api_request(state_, server_, "PUT", vault_routes::file_path(vault_, path));
  if (!commit) co_return fail(std::move(commit.error()));
  commit->header("x-hash", std::move(hash));
  commit->header("Content-Type", "application/json");
  // No value means no header at all, which differs from a given revision 0, sent as "0".
  if (parent_rev) commit->header("x-parent-rev", std::to_string(*parent_rev));
  // `chunk_refs` is spliced in unescaped, so it must already be JSON text: "[]" gives
  // {"chunks":[]}.
  commit->set_body("{\"chunks\":" + chunk_refs + "}");
  co_return co_await request_json(state_->http, std::move(*commit));
}

RemoteVault::Call<nlohmann::json> RemoteVault::delete_file(std::string path,
                                                           std::optional<std::uint64_t> parent_rev) const {
  auto request = co_await api_request(state_, server_, "DELETE", vault_routes::file_path(vault_, path));
  if (!request) co_return fail(std::move(request.error()));
  if (parent_rev) request->header("x-parent-rev", std::to_string(*parent_rev));
  // An answer with an empty body, such as a 204, comes back as a JSON null and counts as success.
  co_return co_await request_json(state_->http, std::move(*request));
}

RemoteVault::Call<nlohmann::json> RemoteVault::rename(std::string from, std::string to,
                                                      std::optional<std::uint64_t> parent_rev) const {
  nlohmann::json body{{"from", std::move(from)}, {"to", std::move(to)}, {"relink", true}};
  // The key is left out, not written as null, when there is no parent revision.
  if (parent_rev) body["parentRev"] = *parent_rev;
  std::optional<nlohmann::json> sent = std::move(body);
  // A POST is not among the methods send_text repeats, so a rename dropped by the tunnel is
  // reported, not sent again.
  co_return co_await api_send(state_, server_, "POST", vault_routes::path(vault_routes::rename, vault_),
                              std::move(sent));
}

}  // namespace nimbrel::app
