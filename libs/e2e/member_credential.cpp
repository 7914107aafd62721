#include "libs/e2e/member_credential.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "libs/contracts/device_cert_text.h"
#include "libs/e2e/encodings.h"
#include "platform/codec/rfc3339.h"
#include "platform/crypto/ed25519.h"

namespace nimbrel::e2e {
namespace {

// Every message of a conversation names its sender's leaf, whose certificate is checked each
// time; a signature that verified once verifies again, so the texts that did are kept (a
// bounded set, emptied when full).
class VerifiedCertificates {
 public:
  bool contains(const std::string& key) {
    std::lock_guard lock(mutex_);
    return texts_.contains(key);
  }
  void insert(std::string key) {
    std::lock_guard lock(mutex_);
    if (texts_.size() >= 1024) texts_.clear();
    texts_.insert(std::move(key));
  }

 private:
  std::mutex mutex_;
  std::set<std::string> texts_;
};

VerifiedCertificates& verified_certificates() {
  static VerifiedCertificates cache;
  return cache;
}

Result<MemberId, E2eError> check_device(MemberId member, std::span<const std::uint8_t> signature_key) {
  const DeviceCert& cert = *member.cert();
  auto device_pub = decode_key32(cert.device_pub);
  if (!device_pub) return fail(device_pub.error());
  if (signature_key.size() != 32 ||
      !std::equal(device_pub->begin(), device_pub->end(), signature_key.begin())) {
    return fail(E2eError::invalid("the credential's device key is not the member's signature key"));
  }
  auto issued = codec::parse_rfc3339(cert.issued);
  if (!issued) return fail(E2eError::invalid("certificate time"));
  const std::string text = contracts::device_cert_text(cert.device_pub, cert.identity_pub, cert.name, *issued);
  std::string cache_key = cert.identity_pub + "\n" + cert.sig + "\n" + text;
  if (verified_certificates().contains(cache_key)) return member;

  auto identity = decode_key32(cert.identity_pub);
  if (!identity) return fail(identity.error());
  crypto::Ed25519PublicKey identity_key;
  std::copy(identity->begin(), identity->end(), identity_key.begin());
  if (!crypto::ed25519_is_valid_point(identity_key)) return fail(E2eError::invalid("identity key"));
  auto sig = decode_base64url(cert.sig);
  if (!sig) return fail(sig.error());
  if (sig->size() != 64) return fail(E2eError::invalid("certificate signature"));
  crypto::Ed25519Signature signature;
  std::copy(sig->begin(), sig->end(), signature.begin());
  if (!crypto::ed25519_verify(identity_key, crypto::as_bytes(text), signature)) {
    return fail(E2eError::invalid("certificate signature does not verify"));
  }
  verified_certificates().insert(std::move(cache_key));
  return member;
}

}  // namespace

Result<std::array<std::uint8_t, 32>, E2eError> decode_key32(std::string_view text) {
  auto bytes = decode_base64url(text);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() != 32) return fail(E2eError::invalid("a key must be 32 bytes"));
  std::array<std::uint8_t, 32> key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<MemberId, E2eError> MemberId::from_identity(std::span<const std::uint8_t> identity,
                                                   std::span<const std::uint8_t> signature_key) {
  auto member = from_json(std::string_view(reinterpret_cast<const char*>(identity.data()), identity.size()));
  if (!member) return fail(member.error());
  if (member->is_server()) {
    if (signature_key.size() != 32) return fail(E2eError::invalid("server signature key"));
    return member;
  }
  return check_device(std::move(*member), signature_key);
}

Result<MemberId, E2eError> member_of_credential(const mls::Credential& credential,
                                                mls::BytesView signature_key) {
  if (credential.type != mls::credential_type::basic) return fail(E2eError::invalid("WrongCredentialType"));
  return MemberId::from_identity(credential.identity, signature_key);
}

}  // namespace nimbrel::e2e
