#include "libs/e2e/member_credential.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "libs/contracts/device_cert_text.h"
#include "libs/e2e/encodings.h"
#include "platform/codec/rfc3339.h"
#include "platform/crypto/ed25519.h"

namespace nimbrel::e2e {
namespace {

// Every message of a conversation names its sender's leaf, whose credential is read and its
// certificate checked each time; what reads and verifies once does so again, so the members
// of the exact credential and key bytes that did are kept (a bounded map, emptied when full).
class CheckedCredentials {
 public:
  std::optional<MemberId> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto found = members_.find(key);
    if (found == members_.end()) return std::nullopt;
    return found->second;
  }
  void insert(std::string key, const MemberId& member) {
    std::lock_guard lock(mutex_);
    if (members_.size() >= 1024) members_.clear();
    members_.insert_or_assign(std::move(key), member);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, MemberId> members_;
};

CheckedCredentials& checked_credentials() {
  static CheckedCredentials cache;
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
  // Keyed by the exact bytes of both: a credential or key that differs in any byte is read
  // and checked anew. The key's length leads, so that no byte can move from the key into the
  // credential (or back) and land on a pair checked before.
  std::string cache_key = std::to_string(signature_key.size()) + ':';
  cache_key.append(reinterpret_cast<const char*>(signature_key.data()), signature_key.size());
  cache_key.append(reinterpret_cast<const char*>(identity.data()), identity.size());
  if (auto known = checked_credentials().find(cache_key)) return std::move(*known);
  auto member = from_json(std::string_view(reinterpret_cast<const char*>(identity.data()), identity.size()));
  if (!member) return fail(member.error());
  if (member->is_server()) {
    if (signature_key.size() != 32) return fail(E2eError::invalid("server signature key"));
  } else {
    auto checked = check_device(std::move(*member), signature_key);
    if (!checked) return fail(checked.error());
    member = std::move(checked);
  }
  checked_credentials().insert(std::move(cache_key), *member);
  return member;
}

Result<MemberId, E2eError> member_of_credential(const mls::Credential& credential,
                                                mls::BytesView signature_key) {
  if (credential.type != mls::credential_type::basic) return fail(E2eError::invalid("WrongCredentialType"));
  return MemberId::from_identity(credential.identity, signature_key);
}

}  // namespace nimbrel::e2e
