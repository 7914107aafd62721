/*
 * Seals an account list into a blob, opens it again, and carries blobs to and from servers and
 * rendezvous addresses. The cipher key and the signing key both come from the same seed under
 * different labels, so a holder of the seed needs nothing else to find and read the list. The
 * server path opens what it fetched before returning it; the rendezvous path moves raw bytes, so
 * sealing before a put and opening after a get fall to the caller. The rendezvous client blocks,
 * which is why its calls go through the state's pool.
 */
#include "app/profiles/account_list_store.h"

#include <algorithm>
#include <set>

#include "app/state/keychain.h"
#include "app/server_access/server_api.h"
#include "libs/rendezvous_client/list_store.h"
#include "libs/contracts/key_derivation.h"
#include "libs/contracts/key_labels.h"
#include "platform/codec/base64.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/random.h"

namespace nimbrel::app {
namespace {

crypto::XChaCha20Poly1305Key list_cipher_key(crypto::ByteView seed) {
  const auto secret = contracts::derive_secret(seed, contracts::account_list_key_label);
  return crypto::XChaCha20Poly1305Key::from(secret.view()).value();
}

// Lists are far below what the cipher takes in one message.
constexpr std::uint64_t max_plaintext = (std::uint64_t{1} << 38) - 64;

}  // namespace

crypto::Ed25519KeyPair list_signing_key(crypto::ByteView seed) {
  return contracts::signing_key_from_seed(seed, contracts::account_list_id_label);
}

Result<crypto::ByteBuffer, ShellError> seal_account_list(crypto::ByteView seed, crypto::ByteView plaintext) {
  // The bound itself is refused too, before the cipher is reached.
  if (plaintext.size() >= max_plaintext) return fail(ShellError::internal("seal"));
  // A fresh nonce for each seal, since XChaCha20-Poly1305 must not reuse one under the same key.
  // Sealing the same list twice therefore gives different blobs, so blobs cannot be compared to
  // detect a change.
  const auto nonce = crypto::random_array<24>();
  const auto sealed = crypto::xchacha20_poly1305_seal(list_cipher_key(seed), nonce, plaintext);
  crypto::ByteBuffer blob(nonce.begin(), nonce.end());
  blob.insert(blob.end(), sealed.begin(), sealed.end());
  return blob;
}

std::optional<AccountList> open_account_list(crypto::ByteView seed, crypto::ByteView blob) {
  // Guards the 24-byte copy and the subspan below. A blob of exactly 40 bytes passes and holds an
  // empty plaintext, which must then still parse as a list.
  if (blob.size() < sealed_list_overhead) return std::nullopt;
  crypto::XChaCha20Poly1305Nonce nonce;
  std::copy_n(blob.begin(), nonce.size(), nonce.begin());
  const auto plain = crypto::xchacha20_poly1305_open(list_cipher_key(seed), nonce, blob.subspan(nonce.size()));
  if (!plain) return std::nullopt;
  auto list = AccountList::from_text(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!list || list->schema != account_list_schema) return std::nullopt;
  return std::move(*list);
}

// `seed` is only a view, so the caller keeps its bytes alive until the coroutine has finished.
runtime::asio::awaitable<Result<std::optional<ServerListCopy>, ShellError>> fetch_server_list(
    http::Client client, std::string base, std::string token, crypto::ByteView seed) {
  auto request = http::Request::make("GET", base + std::string(api_root) + "/account-list");
  request.header("Authorization", "Bearer " + token, /*sensitive=*/true);
  auto answer = co_await request_json(std::move(client), std::move(request));
  if (!answer) {
    // An empty optional inside a success: the caller can tell a server without a copy, which may
    // be written to, from one that could not be read.
    if (answer.error().code == ErrorCode::not_found) co_return std::optional<ServerListCopy>{};
    co_return fail(std::move(answer.error()));
  }
  ServerListCopy copy;
  if (answer->is_object()) {
    const auto version = answer->find("version");
    // A version that is missing, negative or not an integer leaves 0, which counts as older than a
    // list numbered from 1.
    if (version != answer->end() && version->is_number_unsigned()) copy.version = version->get<std::uint64_t>();
    const auto blob = answer->find("blob");
    if (blob != answer->end() && blob->is_string()) {
      if (auto bytes = codec::decode_base64url(blob->get_ref<const std::string&>())) {
        // A blob that does not decode or open leaves `list` empty but keeps the version read
        // above.
        copy.list = open_account_list(seed, *bytes);
      }
    }
  }
  co_return std::optional<ServerListCopy>(std::move(copy));
}

std::vector<std::string> rendezvous_addresses(AppState& state) {
  if (auto chosen = state.rendezvous.read(); chosen && **chosen) return ***chosen;
  // The set sorts and removes duplicates: a tunnel that names the default address adds no second
  // entry.
  std::set<std::string> addresses{std::string(default_rendezvous_address)};
  for (const auto& [url, tunnel] : state.prefs().app_tunnels) {
    if (tunnel.rendezvous) addresses.insert(*tunnel.rendezvous);
  }
  return {addresses.begin(), addresses.end()};
}

ShellError rendezvous_error(const rendezvous_client::RendezvousFailure& failure) {
  return ShellError::make(failure.code, failure.message());
}

runtime::asio::awaitable<Result<void, ShellError>> rendezvous_put(AppState& state, std::string address,
                                                                  const crypto::Ed25519KeyPair& signing_key,
                                                                  std::uint64_t version, crypto::ByteView blob) {
  // The job refers to this coroutine's parameters, which stay in its frame while it waits. The
  // signing key and the blob's bytes belong to the caller and must outlive the await.
  auto job = [&] { return rendezvous_client::put_account_list(address, signing_key, version, blob); };
  auto done = co_await state.blocking->run(std::move(job));
  // Two layers of failure: the outer one means the pool task gave no result, the inner one is the
  // client's own.
  if (!done) co_return fail(task_error(done.error().message()));
  if (!*done) co_return fail(rendezvous_error(done->error()));
  co_return Result<void, ShellError>{};
}

runtime::asio::awaitable<Result<std::optional<rendezvous_client::Bytes>, ShellError>> rendezvous_get(
    AppState& state, std::string address, rendezvous_client::ListId id) {
  auto job = [&] { return rendezvous_client::get_account_list(address, id); };
  auto done = co_await state.blocking->run(std::move(job));
  if (!done) co_return fail(task_error(done.error().message()));
  if (!*done) co_return fail(rendezvous_error(done->error()));
  co_return std::move(**done);
}

}  // namespace nimbrel::app
