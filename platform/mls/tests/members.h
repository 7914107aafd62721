#pragma once
// Members of our own making for the group tests, and message decoding that must succeed.
#include <gtest/gtest.h>

#include "platform/mls/group.h"

namespace nimbrel::mls::testing {

struct Member {
  Secret signature_private;
  LeafTemplate leaf;

  explicit Member(std::string name) {
    signature_private = generate_signature_key().first;
    leaf.credential.identity.assign(name.begin(), name.end());
    leaf.capabilities.versions = {1};
    leaf.capabilities.cipher_suites = {1, 2, 3};
    leaf.capabilities.credentials = {credential_type::basic};
    leaf.lifetime = {0, ~std::uint64_t{0}};
  }
  KeyPackageBundle key_package() const { return *make_key_package(leaf, view(signature_private)); }
};

inline MlsMessage message(const Bytes& bytes) {
  auto m = decode<MlsMessage>(bytes);
  EXPECT_TRUE(m.has_value()) << m.error().reason;
  return m ? std::move(*m) : MlsMessage{};
}

}  // namespace nimbrel::mls::testing
