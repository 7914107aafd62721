/*
 * Derives the handshake's keys, hashes and time stamps from BLAKE2s and HMAC. kdf1() to kdf3()
 * differ only in how many outputs they pass to kdf(), which extracts a pseudo-random key and has
 * expand() chain the outputs from it. Intermediate keys are wiped before return.
 */
#include "platform/wireguard/noise.h"

#include <algorithm>

namespace nimbrel::wireguard {
namespace {

ByteView text(std::string_view s) noexcept { return crypto::as_bytes(s); }

// Expands the pseudo-random key into up to three outputs, each HMAC(prk, previous || i).
void expand(const Key32& prk, Key32* const* outputs, int count) noexcept {
  Key32 previous{};
  for (int i = 0; i < count; ++i) {
    const std::uint8_t counter = static_cast<std::uint8_t>(i + 1);
    // The first round has no earlier output, so it authenticates the counter byte 1 alone.
    const ByteView prior = i == 0 ? ByteView{} : ByteView(previous);
    previous = crypto::hmac_blake2s(prk, {prior, ByteView(&counter, 1)});
    *outputs[i] = previous;
  }
  crypto::wipe(previous.data(), previous.size());
}

void kdf(Key32* const* outputs, int count, ByteView key, ByteView input) noexcept {
  // The key and input are fully consumed here, before an output is written; that is what lets an
  // output overwrite either of them.
  Key32 prk = crypto::hmac_blake2s(key, {input});
  expand(prk, outputs, count);
  crypto::wipe(prk.data(), prk.size());
}

}  // namespace

const Key32& initial_chain_key() noexcept {
  static const Key32 value = crypto::blake2s_hash({text(construction)});
  return value;
}

const Key32& initial_hash() noexcept {
  // Calling initial_chain_key() instead of reading a global makes sure that value is initialised
  // first.
  static const Key32 value = crypto::blake2s_hash({initial_chain_key(), text(identifier)});
  return value;
}

void kdf1(Key32& t0, ByteView key, ByteView input) noexcept {
  Key32* const out[] = {&t0};
  kdf(out, 1, key, input);
}

void kdf2(Key32& t0, Key32& t1, ByteView key, ByteView input) noexcept {
  Key32* const out[] = {&t0, &t1};
  kdf(out, 2, key, input);
}

void kdf3(Key32& t0, Key32& t1, Key32& t2, ByteView key, ByteView input) noexcept {
  Key32* const out[] = {&t0, &t1, &t2};
  kdf(out, 3, key, input);
}

void mix_hash(Key32& h, ByteView data) noexcept { h = crypto::blake2s_hash({h, data}); }

Key32 labelled_key(std::string_view label, const Key32& public_key) noexcept {
  return crypto::blake2s_hash({text(label), public_key});
}

Tai64n tai64n(std::chrono::system_clock::time_point when) noexcept {
  const auto since = when.time_since_epoch();
  // Rounding down keeps the remainder non-negative before 1970 too: -0.5 s becomes second -1 plus
  // 500,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  const std::uint64_t label = 0x400000000000000aULL + static_cast<std::uint64_t>(seconds.count());
  const std::uint32_t n = static_cast<std::uint32_t>(nanos);
  Tai64n out;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(label >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return out;
}

}  // namespace nimbrel::wireguard
