#pragma once
// HPKE (RFC 9180) in base mode for one suite: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256,
// AES-128-GCM. Single-shot seal and open: each context protects one message.
#include "platform/crypto/secret.h"
#include "platform/crypto/x25519.h"
#include "platform/mls/tls_codec.h"

namespace nimbrel::mls {

struct HpkeKeyPair {
  crypto::X25519Secret private_key;
  crypto::X25519PublicKey public_key;
};

struct HpkeSealed {
  Bytes enc;         // the sender's ephemeral public key
  Bytes ciphertext;  // with its 16-byte tag
};

// DeriveKeyPair(ikm) of the KEM.
HpkeKeyPair hpke_derive_key_pair(BytesView ikm);
HpkeKeyPair hpke_generate_key_pair();

// The public key of a private key given as its 32 serialized bytes.
MlsResult<crypto::X25519PublicKey> hpke_public_key(BytesView private_key);

// A fresh ephemeral key per call.
MlsResult<HpkeSealed> hpke_seal(BytesView public_key, BytesView info, BytesView aad,
                                BytesView plaintext);
// The ephemeral key derived from `ekm`: deterministic, for cross-checks with other
// implementations only.
MlsResult<HpkeSealed> hpke_seal_with_ekm(BytesView public_key, BytesView info, BytesView aad,
                                         BytesView plaintext, BytesView ekm);
MlsResult<crypto::SecretBuffer> hpke_open(BytesView private_key, BytesView enc, BytesView info,
                                          BytesView aad, BytesView ciphertext);

}  // namespace nimbrel::mls
