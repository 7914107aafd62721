// Reading leaf credentials into members: every check, in the order that decides which
// refusal a bad certificate gets.
#include <gtest/gtest.h>

#include "libs/e2e/member_credential.h"
#include "libs/e2e/tests/e2e_fixtures.h"
#include "libs/e2e/tests/e2e_reference.h"
#include "platform/codec/hex.h"

namespace nimbrel::e2e {
namespace {

using testing::b64;
using testing::Device;
using testing::random_seed;
using testing::sign_cert;

// The identity is the member's JSON text, byte for byte, so a test can change one certificate
// field and put the result straight into a credential without going through an engine.
mls::Credential basic(const MemberId& member) {
  const std::string json = member.to_json();
  return {mls::credential_type::basic, mls::Bytes(json.begin(), json.end()), {}};
}

// A credential and key that must be refused with `error`.
struct Refusal {
  const char* what;
  mls::Credential credential;
  // The leaf signature key handed in beside the credential. It may differ from the key named
  // inside the certificate, which is itself one of the refusals.
  mls::Bytes key;
  // Compared whole through E2eError::invalid, so a case passes only if the expected check is the
  // one that refused.
  std::string error;
};

// The ASSERT returns from this helper alone: the remaining cases are skipped, but the calling test
// goes on to its next statement.
void expect_refused(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    const auto read = member_of_credential(c.credential, c.key);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error(), E2eError::invalid(c.error)) << c.what;
  }
}

// Gives the raw 32 bytes, as a leaf carries them. The certificate holds the same key as base64url
// text, so tests pass this form as the key and b64 of it as device_pub.
mls::Bytes key_of(const crypto::Ed25519Seed& seed) {
  const auto pub = crypto::ed25519_public_key(seed);
  return mls::Bytes(pub.begin(), pub.end());
}

TEST(E2eMemberCredential, OwnCredentialReadsBackToTheSameMember) {
  nimbrel::testing::TempDir dir;
  const Device device;
  auto engine = testing::open_engine(dir / "local.db", device);
  const mls::Credential credential = engine.member_credential();
  // The credential comes from the engine and the key from its signer, so the read succeeds only if
  // the certificate names the key that the engine really signs with.
  const auto pub = engine.signer().public_key();
  EXPECT_EQ(member_of_credential(credential, mls::Bytes(pub.begin(), pub.end())), device.member);
}

// A pair once checked is remembered; a byte moved from the credential's start to the key's end
// joins to the same bytes and must still be checked as the pair it is.
TEST(E2eMemberCredential, RememberedCheckIsNotReachedByShiftingBytesAcrossThePair) {
  const auto identity = random_seed(), seed = random_seed();
  const std::string json = MemberId::device(sign_cert(identity, seed, "laptop", "2025-03-01T10:00:00Z")).to_json();
  const mls::Bytes bytes(json.begin(), json.end());
  const mls::Bytes key = key_of(seed);
  // This read has to succeed first: it puts the genuine pair into memory. Without it the two
  // refusals below would pass even if the memory mixed up the pairs.
  ASSERT_TRUE(MemberId::from_identity(bytes, key).has_value());

  // The key grows to 33 bytes by taking the identity's opening brace. Key followed by identity is
  // still the same run of bytes, and just the boundary between them has moved.
  mls::Bytes longer_key = key;
  longer_key.push_back(bytes.front());
  const mls::Bytes shorter(bytes.begin() + 1, bytes.end());
  EXPECT_FALSE(MemberId::from_identity(shorter, longer_key).has_value());
  // The same shift the other way: the key drops to 31 bytes and its last byte goes in front of the
  // JSON.
  mls::Bytes shorter_key(key.begin(), key.end() - 1);
  mls::Bytes longer(bytes);
  longer.insert(longer.begin(), key.back());
  EXPECT_FALSE(MemberId::from_identity(longer, shorter_key).has_value());
}

TEST(E2eMemberCredential, CertificateTextCutsIssuedToWholeUtcSeconds) {
  const auto identity = random_seed(), seed = random_seed();
  // Signed over "2025-03-01T10:00:00Z"; these times all render to that.
  for (const char* issued : {"2025-03-01T12:00:00.5+02:00", "2025-03-01T10:00:00.999999999Z",
                             "1985-03-01T10:00:00Z"}) {
    // The signature is made over the fixed text and `issued` is replaced afterwards, so
    // verification depends on how the new value renders. 12:00:00.5+02:00 is 10:00:00.5 in UTC,
    // and dropping the fraction gives the signed 10:00:00Z. The .999999999 case shows that the
    // fraction is cut, since rounding would give 10:00:01Z.
    DeviceCert cert = sign_cert(identity, seed, "laptop", "2025-03-01T10:00:00Z");
    cert.issued = issued;
    const auto read = member_of_credential(basic(MemberId::device(cert)), key_of(seed));
    // The counter-case: a well-formed time that renders to another year. It passes the time check
    // and fails at the signature, which shows that `issued` is part of what is signed.
    if (std::string_view(issued).starts_with("1985")) {
      EXPECT_EQ(read.error(), E2eError::invalid("certificate signature does not verify"));
    } else {
      EXPECT_TRUE(read.has_value()) << issued << ": " << read.error();
    }
  }
  // Forty years old or next year: the time is only read.
  for (const char* issued : {"1986-01-01T00:00:00Z", "2099-01-01T00:00:00-05:00"}) {
    // Here the signature is made for the same `issued` that the certificate carries, so no age or
    // future limit may refuse it. Midnight at -05:00 stands for 05:00:00Z.
    const DeviceCert cert = sign_cert(identity, seed, "laptop", issued);
    EXPECT_TRUE(member_of_credential(basic(MemberId::device(cert)), key_of(seed)).has_value()) << issued;
  }
}

// python3-cryptography as the second opinion: it signs what we accept and accepts what we
// sign, with `issued` rendered the same way from any offset and fraction.
TEST(E2eMemberCredential, CertificatesAgreeWithAnIndependentSigner) {
  const auto identity = random_seed(), seed = random_seed();
  for (const char* issued : {"2025-03-01T12:00:00.5+02:00", "2026-01-02T03:04:05Z"}) {
    // Identity key and signature start empty and are filled from the script's answer. The script
    // gets the identity seed, because the identity signs, but just the public half of the device
    // key.
    DeviceCert theirs{b64(crypto::ed25519_public_key(seed)), "", "laptop", issued, ""};
    const auto signed_cert = testing::python_reference(
        {{"op", "sign_cert"}, {"identitySeed", codec::encode_hex(identity.view())}, {"devicePub", theirs.device_pub},
         {"name", theirs.name}, {"issued", theirs.issued}});
    // Anything but an object means the script gave no answer, and the fields read below would not
    // exist.
    ASSERT_TRUE(signed_cert.is_object()) << "python3 with python3-cryptography did not run";
    theirs.identity_pub = signed_cert["identityPub"];
    theirs.sig = signed_cert["sig"];
    EXPECT_TRUE(member_of_credential(basic(MemberId::device(theirs)), key_of(seed)).has_value()) << issued;

    DeviceCert ours = sign_cert(identity, seed, "laptop", issued);
    // Both sides derive the identity key from one seed, so its text must match too, including the
    // base64 form.
    EXPECT_EQ(ours.identity_pub, theirs.identity_pub);
    // False has to come before true: tampering renames `ours` in place and leaves the signature
    // made over "laptop", so the script must accept the first pass and refuse the second.
    for (const bool tamper : {false, true}) {
      if (tamper) ours.name = "laptop2";
      const auto verdict = testing::python_reference(
          {{"op", "verify_cert"}, {"devicePub", ours.device_pub}, {"identityPub", ours.identity_pub},
           {"name", ours.name}, {"issued", ours.issued}, {"sig", ours.sig}});
      EXPECT_EQ(verdict, (nlohmann::json{{"valid", !tamper}})) << issued;
    }
  }
}

TEST(E2eMemberCredential, RefusalsInCheckOrder) {
  const auto identity = random_seed(), seed = random_seed();
  const DeviceCert good = sign_cert(identity, seed, "laptop");
  const mls::Bytes key = key_of(seed);
  mls::Bytes other_key = key;
  // Flipping one bit keeps the length at 32 bytes, so this key passes a length check and can fail
  // only on not matching the certificate.
  other_key[0] ^= 1;
  // 31 bytes in correct base64url: the text decodes and the length alone is wrong.
  const std::string short_key = b64(crypto::ByteView(key).first(31));
  // The bytes are little-endian with the sign bit clear. As p is 2^255 - 19, this y lies 18 above
  // it, so the encoding is 32 bytes long and still no valid point.
  mls::Bytes not_a_point(32, 0xff);  // y = 2^255 - 1, not below p
  not_a_point[31] = 0x7f;
  // Changes a copy of the good certificate without signing it again. The old signature no longer
  // fits a changed field, so any other error shows a check that runs before the signature is
  // verified.
  auto with = [&](auto change) {
    DeviceCert c = good;
    change(c);
    return MemberId::device(c);
  };

  // Some cases carry two faults to pin the order. A short devicePub with a wrong leaf key reports
  // the length, so lengths come before the match. A bad time with a wrong leaf key reports the
  // mismatch, so the match comes before the time. Reordering the checks in the reader changes
  // these messages.
  const std::vector<Refusal> cases = {
      {"x509", {mls::credential_type::x509, {}, {}}, key, "WrongCredentialType"},
      {"server 33-byte key", basic(MemberId::server("")), mls::Bytes(33, 1), "server signature key"},
      {"short devicePub before a wrong key", basic(with([&](DeviceCert& c) { c.device_pub = short_key; })),
       other_key, "a key must be 32 bytes"},
      {"devicePub not base64url", basic(with([](DeviceCert& c) { c.device_pub = "a+b"; })), key, "not base64url"},
      {"leaf key differs, bad time too", basic(with([](DeviceCert& c) { c.issued = "soon"; })), other_key,
       "the credential's device key is not the member's signature key"},
      {"time is a word", basic(with([](DeviceCert& c) { c.issued = "yesterday"; })), key, "certificate time"},
      {"identity not a point",
       basic(with([&](DeviceCert& c) { c.identity_pub = b64(not_a_point); })),
       key, "identity key"},
      {"63-byte sig", basic(with([&](DeviceCert& c) { c.sig = b64(mls::Bytes(63, 1)); })), key, "certificate signature"},
      {"sig not base64url", basic(with([](DeviceCert& c) { c.sig = "@@"; })), key, "not base64url"},
      {"name changed", basic(with([](DeviceCert& c) { c.name = "laptoq"; })), key,
       "certificate signature does not verify"},
  };
  expect_refused(cases);
  // A server member has no certificate, so 32 bytes of any value pass here, while the 33-byte key
  // above is refused. An empty server name is accepted as well.
  EXPECT_EQ(member_of_credential(basic(MemberId::server("")), mls::Bytes(32, 1)), MemberId::server(""));

  // 32 bytes take 43 base64url characters, and one "=" fills the last group to 44. The key still
  // decodes and matches the leaf, so the refusal comes from the signature over the changed text.
  DeviceCert padded = good;
  padded.device_pub += "=";
  EXPECT_EQ(member_of_credential(basic(MemberId::device(padded)), key).error(),
            E2eError::invalid("certificate signature does not verify"));  // decodes; the text changed
  // A lone opening brace is unfinished JSON. The kind alone is compared, which leaves the parser's
  // wording free to change.
  const auto bad_json = member_of_credential({mls::credential_type::basic, {'{'}, {}}, key);
  EXPECT_EQ(bad_json.error().kind(), E2eError::Kind::invalid);
}

// A credential read once is kept by its exact bytes and key: one that differs in a byte of
// either, read after it, is checked anew and refused as it would be first.
TEST(E2eMemberCredential, AKeptCredentialVouchesForNoOtherBytes) {
  const auto identity = random_seed(), seed = random_seed();
  const DeviceCert good = sign_cert(identity, seed, "laptop");
  const mls::Bytes key = key_of(seed);
  // Reads the good pair first, so that the near copies below meet a reader that already holds it.
  ASSERT_EQ(member_of_credential(basic(MemberId::device(good)), key), MemberId::device(good));

  mls::Bytes other_key = key_of(random_seed());
  DeviceCert resigned = good;  // the same text signed by another identity
  // Reusing good.issued keeps the signed text the same. The signature is well formed but made by
  // another identity, while identity_pub still names the first one.
  resigned.sig = sign_cert(random_seed(), seed, "laptop", good.issued).sig;
  DeviceCert renamed = good;
  renamed.name = "laptoq";
  const std::vector<Refusal> cases = {
      {"another leaf key", basic(MemberId::device(good)), other_key,
       "the credential's device key is not the member's signature key"},
      {"another signature", basic(MemberId::device(resigned)), key, "certificate signature does not verify"},
      {"another name", basic(MemberId::device(renamed)), key, "certificate signature does not verify"},
  };
  // The second round repeats the refused pairs after they have been read once, so a refusal must
  // not be remembered as a success. The good pair must also still read after each set of refusals.
  for (int round = 0; round < 2; ++round) {
    expect_refused(cases);
    EXPECT_EQ(member_of_credential(basic(MemberId::device(good)), key), MemberId::device(good));
  }
}

}  // namespace
}  // namespace nimbrel::e2e
