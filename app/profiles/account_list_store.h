#pragma once
// Where an account list lives outside this device, sealed with a key derived from its
// phrase's seed: on each of its servers, as {version, blob text}, and on the rendezvous
// service under the list id, signed by the list signing key. The blob is a 24-byte nonce,
// then the XChaCha20-Poly1305 ciphertext of the list's stored form and its tag.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/account_list.h"
#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "libs/rendezvous_client/rendezvous_socket.h"
#include "platform/base/result.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/ed25519.h"
#include "platform/http/client.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

inline constexpr std::size_t sealed_list_overhead = 40;  // nonce and tag
// The service this system uses when no other address is configured.
inline constexpr std::string_view default_rendezvous_address = "rendezvous.nimbrel.app:51821";

// The key that signs the rendezvous copy; its public key is the list id.
crypto::Ed25519KeyPair list_signing_key(crypto::ByteView seed);

// The blob. internal "seal" for a plaintext the cipher cannot take.
Result<crypto::ByteBuffer, ShellError> seal_account_list(crypto::ByteView seed, crypto::ByteView plaintext);
// None when the blob is shorter than nonce and tag, does not open with the seed's key, or
// does not hold an account list of schema 1.
std::optional<AccountList> open_account_list(crypto::ByteView seed, crypto::ByteView blob);

// What a server holds: its version, and the list when the blob opened.
struct ServerListCopy {
  std::uint64_t version = 0;
  std::optional<AccountList> list;
};
// GET {base}/api/v1/account-list with the token. None when the server holds no copy (404);
// the errors of request_json otherwise.
runtime::asio::awaitable<Result<std::optional<ServerListCopy>, ShellError>> fetch_server_list(
    http::Client client, std::string base, std::string token, crypto::ByteView seed);

// The addresses lists are stored under: NIMBREL_RENDEZVOUS as read at start when it was
// set, else every tunnel's rendezvous address and the default service, sorted, unique.
std::vector<std::string> rendezvous_addresses(AppState& state);

// The client's failure as the command layer carries it.
ShellError rendezvous_error(const rendezvous_client::RendezvousFailure& failure);

// put_account_list and get_account_list at one address, run on the state's blocking pool.
runtime::asio::awaitable<Result<void, ShellError>> rendezvous_put(AppState& state, std::string address,
                                                                  const crypto::Ed25519KeyPair& signing_key,
                                                                  std::uint64_t version, crypto::ByteView blob);
runtime::asio::awaitable<Result<std::optional<rendezvous_client::Bytes>, ShellError>> rendezvous_get(
    AppState& state, std::string address, rendezvous_client::ListId id);

}  // namespace nimbrel::app
