#pragma once
// RemoteVault: the one client of a vault's file routes on a server, for a vault without an
// open copy here. Each call sends one route of the shared table (vault_routes.h) with the
// device's session token on the server (api_request), and answers the server's JSON as it
// came; every error is the request's own ShellError (api_request, api_send, request_json).
// The object must outlive each call's wait.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/http/client.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

class RemoteVault {
 public:
  RemoteVault(std::shared_ptr<AppState> state, std::string server, const codec::Ulid& vault);

  template <typename T>
  using Call = runtime::asio::awaitable<Result<T, ShellError>>;

  // One page of the vault's journal after `since_rev`.
  Call<nlohmann::json> manifest(std::uint64_t since_rev) const;
  // The file's record at a vault path: its size, rev, hash and chunk list.
  Call<nlohmann::json> file(std::string path) const;
  // The GET of one chunk, opened: the caller reads the answer, of any status, as it streams.
  // A request that cannot be sent is server_unreachable.
  Call<http::ResponseStream> open_chunk(std::string hash) const;
  // Which of the hashes (hex) the server lacks.
  Call<nlohmann::json> missing_chunks(nlohmann::json hashes) const;
  Call<nlohmann::json> put_chunk(std::string hash, std::string bytes) const;
  // Commits the file as the chunks (their JSON list) with its hash and, when given,
  // "x-parent-rev".
  Call<nlohmann::json> put_file(std::string path, std::string hash, std::string chunk_refs,
                                std::optional<std::uint64_t> parent_rev) const;
  // DELETE of the file, with "x-parent-rev" when given.
  Call<nlohmann::json> delete_file(std::string path, std::optional<std::uint64_t> parent_rev) const;
  // {from, to, parentRev?, relink: true}: the server moves the file and rewrites the links to it.
  Call<nlohmann::json> rename(std::string from, std::string to, std::optional<std::uint64_t> parent_rev) const;

 private:
  std::shared_ptr<AppState> state_;
  std::string server_;
  std::string vault_;
};

}  // namespace nimbrel::app
