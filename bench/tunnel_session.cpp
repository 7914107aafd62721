// The WireGuard session's two costs against plain OpenSSL loops:
//  - 10,000 in-memory handshakes (our initiator with our responder) against 10 X25519
//    derivations each; goal: ratio at most 0.9 (the static-static result is cached);
//  - 1 GiB encapsulated and decapsulated as 1,380-byte packets against ChaCha20-Poly1305
//    seal and open of the same sizes; goal: ratio at most 1.1.
// Ratios are ours over the reference, best of a few runs each.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/crypto/random.h"
#include "platform/wireguard/session.h"

namespace {

using namespace nimbrel;
using Clock = std::chrono::steady_clock;
// Each timing function prepares its keys and buffers before starting the clock and returns the
// elapsed seconds; main keeps the smallest of several runs and prints the ratios. The session
// functions drive an initiator a and a responder b by handing the datagram one produces straight
// to the other in memory, with no socket between them. A handshake or packet that goes wrong makes
// its function return -1 instead of a time, which main turns into a failing exit.
constexpr int handshakes = 10000;
constexpr std::size_t packet_size = 1380;
constexpr std::size_t total_bytes = std::size_t{1} << 30;
constexpr int runs = 3;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

crypto::X25519Secret secret() {
  crypto::X25519Secret s;
  crypto::random_bytes(s.writable());
  return s;
}

const wireguard::SourceAddress source{{127, 0, 0, 1}, 4};

// Gives an empty span when the outcome is not a network write, so callers can detect failure by
// size. The span owns nothing: its bytes must be used before their buffer is written again.
std::span<const std::uint8_t> sent(const wireguard::Outcome& o) {
  const auto* w = std::get_if<wireguard::WriteToNetwork>(&o);
  return w ? w->datagram : std::span<const std::uint8_t>{};
}

double our_handshakes() {
  const auto a_secret = secret(), b_secret = secret();
  // Time as seen by the sessions moves 100 ms a handshake: within the responder's
  // allowance of 20 a second, with a later time stamp each time.
  auto wall = std::chrono::system_clock::now();
  wireguard::SessionOptions options;
  // The lambda holds wall by reference, so advancing it in the loop reaches both sessions. It is
  // declared before them and so outlives them.
  options.wall_clock = [&wall] { return wall; };
  wireguard::Session a(a_secret, crypto::x25519_public_key(b_secret), options);
  wireguard::Session b(b_secret, crypto::x25519_public_key(a_secret), options);
  std::vector<std::uint8_t> abuf(65600), bbuf(65600);
  auto now = std::chrono::steady_clock::now();
  const auto start = Clock::now();
  for (int i = 0; i < handshakes; ++i) {
    now += std::chrono::milliseconds(100);
    wall += std::chrono::milliseconds(100);
    // The two buffers alternate: b reads init while writing to bbuf, then a reads the response
    // while writing to abuf, when init is no longer needed.
    const auto init = sent(a.format_handshake_initiation(abuf, true, now));
    const auto response = sent(b.decapsulate(source, init, bbuf, now));
    if (response.size() != wireguard::response_size) return -1;
    const auto confirm = sent(a.decapsulate(source, response, abuf, now));
    if (confirm.empty()) return -1;
  }
  return since(start);
}

double openssl_x25519() {
  EVP_PKEY* ours = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  EVP_PKEY* theirs = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  std::uint8_t out[32];
  const auto start = Clock::now();
  // This makes 100,000 derivations. Creating and freeing the context counts towards the reference
  // time, while generating the keys does not.
  for (int i = 0; i < handshakes * 10; ++i) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(ours, nullptr);
    std::size_t length = sizeof out;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, theirs);
    EVP_PKEY_derive(ctx, out, &length);
    EVP_PKEY_CTX_free(ctx);
  }
  const double t = since(start);
  EVP_PKEY_free(ours);
  EVP_PKEY_free(theirs);
  return t;
}

std::vector<std::uint8_t> copy_of(const wireguard::Outcome& o) {
  const auto bytes = sent(o);
  return {bytes.begin(), bytes.end()};
}

double our_data_path() {
  const auto a_secret = secret(), b_secret = secret();
  wireguard::SessionOptions options;
  options.persistent_keepalive.reset();
  wireguard::Session a(a_secret, crypto::x25519_public_key(b_secret), options);
  wireguard::Session b(b_secret, crypto::x25519_public_key(a_secret), options);
  std::vector<std::uint8_t> abuf(65600), bbuf(65600);
  // This one time serves the handshake and the whole transfer, so the sessions are told that no
  // time passes, however long the loop takes.
  const auto now = std::chrono::steady_clock::now();
  const auto init = copy_of(a.format_handshake_initiation(abuf, true, now));
  const auto response = copy_of(b.decapsulate(source, init, bbuf, now));
  const auto confirm = copy_of(a.decapsulate(source, response, abuf, now));
  (void)b.decapsulate(source, confirm, bbuf, now);
  std::vector<std::uint8_t> packet(packet_size, 0x45);
  // The packet poses as IPv4: 0x45 means version 4 with a header of five 32-bit words, and bytes 2
  // and 3 hold the total length, high byte first: 1380 = 5 * 256 + 100.
  packet[2] = packet_size >> 8;
  packet[3] = packet_size & 0xFF;
  const auto start = Clock::now();
  // The count rounds up: 2^30 / 1380 is about 778,073.8, so 778,074 packets pass. The OpenSSL loop
  // uses the same bounds to get the same count.
  for (std::size_t done = 0; done < total_bytes; done += packet_size) {
    const auto datagram = sent(a.encapsulate(packet, abuf, now));
    const auto opened = b.decapsulate(source, datagram, bbuf, now);
    if (!std::holds_alternative<wireguard::WriteToTunnelV4>(opened)) return -1;
  }
  return since(start);
}

double openssl_chacha() {
  std::uint8_t key[32], nonce[12] = {};
  crypto::random_bytes(key);
  std::vector<std::uint8_t> plain(packet_size + 4, 0x45), sealed(packet_size + 4 + 16), opened(packet_size + 4);
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  // Cipher and key are set once here. The init calls in the loop pass null for both, which keeps
  // them and changes only the nonce.
  EVP_EncryptInit_ex2(enc, cipher, key, nullptr, nullptr);
  EVP_DecryptInit_ex2(dec, cipher, key, nullptr, nullptr);
  const int size = static_cast<int>(plain.size());  // the padded size our packets reach
  const auto start = Clock::now();
  for (std::size_t done = 0; done < total_bytes; done += packet_size) {
    ++nonce[4];
    int n = 0;
    EVP_EncryptInit_ex2(enc, nullptr, nullptr, nonce, nullptr);
    EVP_EncryptUpdate(enc, sealed.data(), &n, plain.data(), size);
    EVP_EncryptFinal_ex(enc, sealed.data() + size, &n);
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + size);
    EVP_DecryptInit_ex2(dec, nullptr, nullptr, nonce, nullptr);
    // The tag must be set before the final call, which returns 1 only if the tag matches. Sealing
    // stored it right behind the ciphertext.
    EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + size);
    EVP_DecryptUpdate(dec, opened.data(), &n, sealed.data(), size);
    if (EVP_DecryptFinal_ex(dec, opened.data() + size, &n) != 1) return -1;
  }
  const double t = since(start);
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  EVP_CIPHER_free(cipher);
  return t;
}

}  // namespace

int main() {
  double hs = 1e9, x = 1e9, data = 1e9, aead = 1e9;
  for (int run = 0; run < runs; ++run) {
    // A -1 from one run survives the later minimums, since real times are not negative, so a
    // single failure still shows after the loop.
    hs = std::min(hs, our_handshakes());
    x = std::min(x, openssl_x25519());
    data = std::min(data, our_data_path());
    aead = std::min(aead, openssl_chacha());
  }
  if (hs < 0 || data < 0 || aead < 0) {
    std::fprintf(stderr, "tunnel session bench: a handshake or packet failed\n");
    return 1;
  }
  std::printf("WireGuard session, best of %d\n", runs);
  std::printf("  %d handshakes      %.3f s; 10 OpenSSL X25519 each %.3f s; ratio %.2f (goal <= 0.9)\n", handshakes,
              hs, x, hs / x);
  std::printf("  1 GiB in 1,380-byte packets, encapsulate and decapsulate %.3f s; OpenSSL seal and open %.3f s; "
              "ratio %.2f (goal <= 1.1)\n", data, aead, data / aead);
  return 0;
}
