#pragma once
// HttpVaultApi: the vault API of one copy over HTTP. Every request goes to
// "{base}/api/v1" and the route's path (vault_routes.h) with the device token as Bearer; a first 401 renews
// the token once (one renewal at a time per copy: requests that meet 401 meanwhile wait for
// it and resend with its token). Transport failures are Offline with the client's text (no
// URL); answers the operation does not handle are Server errors from the error document.
// Time limits: 10 s to connect, 60 s without a byte moving, the client's total limit cut to
// the deadline a sync cycle sets; redirects are not followed.
#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "libs/syncclient/http/vault_api.h"
#include "libs/syncclient/http/vault_routes.h"
#include "platform/codec/ulid.h"
#include "platform/http/client.h"
#include "platform/runtime/async_mutex.h"

namespace nimbrel::syncclient {

// A JSON reply longer than this fails as a body error. Real answers are far smaller (a
// manifest page of 500 changes is about 150 KiB; the chunk list of a 2 GiB file about 1 MiB).
inline constexpr std::size_t MAX_JSON_REPLY = std::size_t{16} << 20;

// The error of a request the cycle's deadline stopped or left unsent.
inline constexpr std::string_view cycle_out_of_time = "the sync cycle ran out of time";

class HttpVaultApi final : public VaultApi {
 public:
  // Keeps the base URL without trailing "/", takes the source's current token.
  static std::shared_ptr<HttpVaultApi> create(http::Client client, std::string base_url, codec::Ulid vault,
                                              std::shared_ptr<DeviceTokenSource> tokens);

  // The live address of the server: given the stored base, the base to use now.
  void set_route(std::function<std::string(const std::string&)> route);
  // The base of every request, asked anew by each operation; no trailing "/".
  std::string base_url() const;
  std::string current_token() const;

  SyncTask<Manifest> manifest(std::uint64_t since_rev) override;
  SyncTask<std::optional<Remote>> file(std::string path) override;
  SyncTask<std::optional<std::string>> get_chunk(contracts::ContentHash hash, std::uint64_t size) override;
  SyncTask<std::vector<contracts::ContentHash>> missing_chunks(std::vector<contracts::ContentHash> hashes) override;
  SyncTask<void> put_chunk(contracts::ContentHash hash, ChunkBytes bytes) override;
  SyncTask<WriteOutcome> put_file(std::string path, std::uint64_t parent_rev, contracts::ContentHash hash,
                                  std::vector<contracts::ChunkRef> chunks) override;
  SyncTask<WriteOutcome> delete_file(std::string path, std::uint64_t parent_rev) override;
  SyncTask<WriteOutcome> rename(std::string from, std::string to, std::uint64_t parent_rev) override;
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) override;

  HttpVaultApi(http::Client client, std::string base_url, codec::Ulid vault,
               std::shared_ptr<DeviceTokenSource> tokens);

 private:
  using Builder = std::function<http::Request(const std::string& token)>;
  // The URL of a route's path (vault_routes).
  std::string api_url(std::string_view path) const;
  // Sends with the token, renewing it once after a first 401; the answer's head is in.
  SyncTask<http::ResponseStream> send_authorized(Builder build);
  // The request for `token`, its time limit cut to the deadline; none once that has passed.
  std::optional<http::Request> bounded(const Builder& build, const std::string& token) const;
  bool past_deadline() const;
  SyncTask<http::ResponseStream> open_bounded(const Builder& build, const std::string& token);
  // The token to resend with after `refused` met 401, or the renewal's failure.
  SyncTask<std::string> renewed_token(std::string refused);
  SyncTask<std::string> read_json_body(http::ResponseStream& stream);
  runtime::asio::awaitable<SyncError> error_of(http::ResponseStream& stream);
  SyncTask<WriteOutcome> write_reply(http::ResponseStream& stream);

  http::Client client_;
  std::string base_;
  std::string vault_;
  std::shared_ptr<DeviceTokenSource> tokens_;
  mutable std::mutex mutex_;  // token_, route_ and deadline_
  std::string token_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::function<std::string(const std::string&)> route_;
  runtime::AsyncMutex renewal_;
  std::optional<std::pair<std::string, SyncError>> failed_renewal_;  // for the token it refused; under renewal_
};

}  // namespace nimbrel::syncclient
