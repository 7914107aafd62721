#pragma once
// The seal of a device link: what the approving device hands the new one through the server,
// readable only by the two of them. Each side makes one X25519 key pair for the link; the
// shared X25519 result keys ChaCha20-Poly1305, and a sealed value is base64url (no padding) of
// a fresh 12-byte nonce, the ciphertext and the 16-byte tag.
//
// Errors carry empty details. A peer key of small order gives an all-zero X25519 result that
// anyone can compute; it is refused rather than used as a key.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/crypto/x25519.h"

namespace nimbrel::app::identity {

using LinkSecret = crypto::X25519Secret;
using LinkSealKey = crypto::SecretArray<32>;

// The smallest sealed value: nonce and tag around an empty plaintext.
inline constexpr std::size_t sealed_overhead = 28;

// The X25519 public key of the secret as base64url text (43 characters).
std::string link_public_key(const LinkSecret& secret);

// Failures: bad_request "not base64url" or "ephemeral key must be 32 bytes" for the peer key,
// unauthorized "the sealed identity does not open" for an all-zero X25519 result.
Result<LinkSealKey, ShellError> link_seal_key(const LinkSecret& own, std::string_view peer_public);

// The peer key's errors as link_seal_key gives them, except that an all-zero X25519 result is
// internal "seal"; a plaintext beyond the cipher's limit is internal "seal" as well.
Result<std::string, ShellError> seal_for_link(const LinkSecret& own, std::string_view peer_public,
                                              crypto::ByteView plaintext);

// The keys are checked before the sealed text is read. Failures besides those of the keys:
// bad_request "not base64url", bad_request "sealed identity is too short" (under 28 bytes),
// unauthorized "the sealed identity does not open" (wrong key or any changed byte).
Result<crypto::SecretBuffer, ShellError> open_link_seal(const LinkSecret& own, std::string_view peer_public,
                                                        std::string_view sealed);

}  // namespace nimbrel::app::identity
