/*
 * Wraps the C hasher, which lives in the raw byte array state_. The constructor settles processor
 * detection and sets the plain mode; keyed and derive_key build on it and then initialise again in
 * their own mode. Input goes in through update and comes out through either finalize, and the free
 * functions run that sequence for a single input.
 */
#include "platform/crypto/blake3.h"

// The reference C header (found through the BLAKE3 source folder), not ours.
#include <blake3.h>

#include <cstring>
#include <mutex>

namespace nimbrel::crypto {

namespace {

// The header fixes the storage size without seeing the C struct. Should the struct grow,
// initialising it would write past state_, so the build stops here instead.
static_assert(sizeof(blake3_hasher) == 1912 && alignof(blake3_hasher) <= 8,
              "Blake3Hasher::state_size must match the C hasher");

blake3_hasher* state(unsigned char* storage) noexcept {
  return reinterpret_cast<blake3_hasher*>(storage);
}
const blake3_hasher* state(const unsigned char* storage) noexcept {
  return reinterpret_cast<const blake3_hasher*>(storage);
}

// Returns -1 for anything but a lower-case digit, which from_hex turns into nullopt.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The C library detects the processor's features on first use and stores them in a plain
// global; two threads hashing for the first time at once race on it. One hash under a
// once-flag settles it before any hasher exists.
void settle_cpu_features() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    const unsigned char byte = 0;
    blake3_hasher_update(&hasher, &byte, 1);
    unsigned char out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, out, sizeof out);
  });
}

}  // namespace

std::string Blake3Digest::to_hex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first: 0xA3 becomes a3.
    out[2 * i] = digits[bytes_[i] >> 4];
    out[2 * i + 1] = digits[bytes_[i] & 0x0f];
  }
  return out;
}

std::optional<Blake3Digest> Blake3Digest::from_hex(std::string_view text) noexcept {
  if (text.size() != size * 2) return std::nullopt;
  ByteArray<size> bytes;
  for (std::size_t i = 0; i < size; ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    // Tested before the nibbles are joined, because a -1 would otherwise end up in an
    // ordinary-looking byte.
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return Blake3Digest(bytes);
}

Blake3Hasher::Blake3Hasher() noexcept {
  settle_cpu_features();
  blake3_hasher_init(state(state_));
}

Blake3Hasher Blake3Hasher::keyed(const Blake3Key& key) noexcept {
  // The default constructor is needed for its processor detection; the plain state it sets is
  // overwritten on the next line.
  Blake3Hasher hasher;
  blake3_hasher_init_keyed(state(hasher.state_), key.data());
  return hasher;
}

Blake3Hasher Blake3Hasher::derive_key(std::string_view context) noexcept {
  Blake3Hasher hasher;
  blake3_hasher_init_derive_key_raw(state(hasher.state_), context.data(), context.size());
  return hasher;
}

Blake3Hasher::Blake3Hasher(const Blake3Hasher& other) noexcept {
  // The C state holds no pointers, so a byte copy gives an independent hasher with the same mode,
  // key and input so far.
  std::memcpy(state_, other.state_, state_size);
}

Blake3Hasher& Blake3Hasher::operator=(const Blake3Hasher& other) noexcept {
  if (this != &other) std::memcpy(state_, other.state_, state_size);
  return *this;
}

// A keyed or derive-key state holds the key; clear every state alike.
Blake3Hasher::~Blake3Hasher() { wipe(state_, state_size); }

Blake3Hasher& Blake3Hasher::update(ByteView data) noexcept {
  // An empty view may carry a null pointer, so it is not passed on.
  if (!data.empty()) blake3_hasher_update(state(state_), data.data(), data.size());
  return *this;
}

Blake3Digest Blake3Hasher::finalize() const noexcept {
  ByteArray<Blake3Digest::size> out;
  blake3_hasher_finalize(state(state_), out.data(), out.size());
  return Blake3Digest(out);
}

void Blake3Hasher::finalize(std::span<std::uint8_t> out, std::uint64_t seek) const noexcept {
  // Output is one stream: seek 32 with a 32-byte `out` gives bytes 32 to 63, while seek 0 begins
  // with the ordinary digest.
  blake3_hasher_finalize_seek(state(state_), seek, out.data(), out.size());
}

void Blake3Hasher::reset() noexcept { blake3_hasher_reset(state(state_)); }

Blake3Digest blake3(ByteView data) noexcept { return Blake3Hasher().update(data).finalize(); }

Blake3Digest blake3_keyed(const Blake3Key& key, ByteView data) noexcept {
  return Blake3Hasher::keyed(key).update(data).finalize();
}

SecretArray<32> blake3_derive_key(std::string_view context, ByteView key_material) noexcept {
  Blake3Hasher hasher = Blake3Hasher::derive_key(context);
  hasher.update(key_material);
  SecretArray<32> out;
  // Writes straight into the secret array; going through a Blake3Digest would leave a copy that
  // nothing wipes.
  hasher.finalize(out.writable());
  return out;
}

}  // namespace nimbrel::crypto
