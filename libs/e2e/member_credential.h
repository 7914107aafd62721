#pragma once
// Reading the credential of a leaf into a member: the basic credential's identity is the
// JSON of a MemberId, and a device member must prove itself with a certificate that its
// user's identity key signed over the certificate text, for the leaf's own signature key.
#include <array>
#include <cstdint>
#include <string_view>

#include "libs/e2e/e2e_error.h"
#include "libs/e2e/member_id.h"
#include "platform/base/result.h"
#include "platform/mls/messages.h"

namespace nimbrel::e2e {

// base64url of exactly 32 bytes: invalid "not base64url" or "a key must be 32 bytes".
Result<std::array<std::uint8_t, 32>, E2eError> decode_key32(std::string_view text);

// Every check in order, the first failure wins: basic credential ("WrongCredentialType"),
// the identity's JSON, then for a server a 32-byte key ("server signature key"), for a
// device its key, the leaf's key, the certificate's time and its identity signature. A
// certificate neither expires nor may lie in the future: its time is only read.
Result<MemberId, E2eError> member_of_credential(const mls::Credential& credential,
                                                mls::BytesView signature_key);

}  // namespace nimbrel::e2e
