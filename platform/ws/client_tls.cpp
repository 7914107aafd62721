// The WebSocket client's TLS contexts, shared per trust setting, and the client's making.
#include <filesystem>
#include <map>
#include <mutex>

#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>

#include "platform/http/tls_profile.h"
#include "platform/ws/client.h"

namespace nimbrel::ws {

namespace ssl = boost::asio::ssl;
using ErrorCode = boost::system::error_code;

namespace {

// What a TLS context is made from: a context made from the same may serve another client.
struct TrustKey {
  bool insecure = false;
  std::string extra_ca_file;
  std::filesystem::file_time_type extra_ca_written{};
  friend auto operator<=>(const TrustKey&, const TrustKey&) = default;
};

Error setup_error(std::string text) {
  Error e;
  e.kind = Error::Kind::setup;
  e.text = std::move(text);
  return e;
}

TrustKey trust_key(const ClientOptions& options) {
  TrustKey key{options.insecure, {}, {}};
  if (options.extra_ca_file) {
    key.extra_ca_file = options.extra_ca_file->string();
    std::error_code ignored;
    key.extra_ca_written = std::filesystem::last_write_time(*options.extra_ca_file, ignored);
  }
  return key;
}

}  // namespace

// Reading the system's trust store decodes every certificate of the bundle, tens of
// milliseconds: the clients of one process (one per open copy) share one context per trust
// setting while any of them lives. OpenSSL lets many connections use one context at once.
Result<std::shared_ptr<Client::Tls>, Error> Client::shared_tls(const ClientOptions& options) {
  static std::mutex mutex;
  static std::map<TrustKey, std::weak_ptr<Tls>> made;
  const TrustKey key = trust_key(options);
  std::lock_guard lock(mutex);
  if (auto held = made[key].lock()) return held;
  auto tls = make_tls(options);
  if (tls) made[key] = *tls;
  return tls;
}

Result<std::shared_ptr<Client>, Error> Client::create(ClientOptions options) {
  if (!options.clock) options.clock = runtime::steady_task_clock();
  return std::shared_ptr<Client>(new Client(std::move(options)));
}

// Made at the first TLS connection: a client that only ever speaks plain WebSocket never
// reads the trust store.
Result<std::shared_ptr<Client::Tls>, Error> Client::tls() const {
  std::lock_guard lock(tls_mutex_);
  if (!tls_) {
    auto made = shared_tls(options_);
    if (!made) return fail(std::move(made.error()));
    tls_ = std::move(*made);
  }
  return tls_;
}

Result<std::shared_ptr<Client::Tls>, Error> Client::make_tls(const ClientOptions& options) {
  auto tls = std::make_shared<Tls>();
  SSL_CTX* ctx = tls->context.native_handle();
  static constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, http::kTls12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, http::kTls13Ciphers) != 1 || SSL_CTX_set1_groups_list(ctx, http::kGroups) != 1 ||
      SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn) != 0) {
    return fail(setup_error("the TLS profile cannot be set"));
  }
  ErrorCode ec;
  if (options.insecure) {
    tls->context.set_verify_mode(ssl::verify_none, ec);
  } else {
    tls->context.set_verify_mode(ssl::verify_peer, ec);
    if (!ec) tls->context.set_default_verify_paths(ec);
    if (!ec && options.extra_ca_file) tls->context.load_verify_file(options.extra_ca_file->string(), ec);
  }
  if (ec) return fail(setup_error("TLS trust store: " + ec.message()));
  return tls;
}

}  // namespace nimbrel::ws
