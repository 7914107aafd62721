// Web Push keys: the stored forms that read and those that count as damaged, and the public
// point checked against python3-cryptography for the same scalar.
#include <gtest/gtest.h>

#include "app/messages/push_keys.h"
#include "app/messages/push_registration.h"
#include "app/state/tests/state_test_support.h"
#include "platform/codec/base64.h"
#include "testing/run_program.h"

namespace nimbrel::app::messages {
namespace {

// Base64url without padding: 32 bytes give 43 characters and 16 bytes give 22.
std::string b64(std::vector<std::uint8_t> bytes) { return codec::encode_base64url(bytes); }
std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

TEST(PushKeys, StoredFormsThatRead) {
  const std::string key = b64(filled(32, 7)), auth = b64(filled(16, 1));
  // Accepted are an object with its keys in either order and with unknown keys, a [private, auth]
  // array, and values with padding or blanks around them. A private key of 31 bytes reads too,
  // though a generated one has 32.
  for (const std::string& text :
       {R"({"private":")" + key + R"(","auth":")" + auth + R"("})", R"({"auth":")" + auth + R"(","private":")" + key + R"(","x":1})",
        R"([")" + key + R"(",")" + auth + R"("])", "  {\"private\":\" " + key + "== \",\"auth\":\"" + auth + "=\"}\n",
        R"({"private":")" + b64(filled(31, 7)) + R"(","auth":")" + auth + R"("})"}) {
    EXPECT_TRUE(read_stored_keys(text)) << text;
  }
  std::vector<std::uint8_t> order = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                     0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
  // The private scalar has to lie below `order`. Lowering the last byte from 0x51 to 0x50 gives
  // order - 1, the largest value that reads; `order` itself is among the refused ones below.
  auto below = order;
  below.back() = 0x50;
  EXPECT_TRUE(read_stored_keys(R"({"private":")" + b64(below) + R"(","auth":")" + auth + R"("})"));
  // One thing is wrong in each: private keys of 23 and 33 bytes, a zero scalar, the order itself,
  // auth values of 15 and 17 bytes, text after the closing brace, a missing auth, a private value
  // that doesn't decode, and text that is no JSON.
  for (const std::string& text :
       {R"({"private":")" + b64(filled(23, 7)) + R"(","auth":")" + auth + R"("})",
        R"({"private":")" + b64(filled(33, 7)) + R"(","auth":")" + auth + R"("})",
        R"({"private":")" + b64(filled(32, 0)) + R"(","auth":")" + auth + R"("})",
        R"({"private":")" + b64(order) + R"(","auth":")" + auth + R"("})",
        R"({"private":")" + key + R"(","auth":")" + b64(filled(15, 1)) + R"("})",
        R"({"private":")" + key + R"(","auth":")" + b64(filled(17, 1)) + R"("})",
        R"({"private":")" + key + R"(","auth":")" + auth + R"("} x)", R"({"private":")" + key + R"("})",
        R"({"private":"a =","auth":")" + auth + R"("})", std::string("not json")}) {
    EXPECT_FALSE(read_stored_keys(text)) << text;
  }
}

TEST(PushKeys, PublicPointMatchesPythonCryptography) {
  const PushKeys keys = PushKeys::generate();
  const std::string p256dh = keys.p256dh();
  // An uncompressed point is 65 bytes: 0x04 and two coordinates of 32. That is 520 bits at 6 per
  // character, so 87 characters, and the top six bits of 0x04 are 000001, which is 'B'.
  EXPECT_EQ(p256dh.size(), 87u);
  EXPECT_EQ(p256dh.front(), 'B');
  EXPECT_EQ(keys.auth_text().size(), 22u);
  const std::string secret = codec::encode_base64url(keys.secret().view());
  EXPECT_EQ(secret.size(), 43u);
  // The script puts back the padding that Python's decoder wants, one '=' for 43 characters, and
  // strips it from its own output so that the two texts compare directly.
  const std::string script =
      "import sys,base64\n"
      "from cryptography.hazmat.primitives.asymmetric import ec\n"
      "from cryptography.hazmat.primitives import serialization\n"
      "s=sys.stdin.read().strip(); k=int.from_bytes(base64.urlsafe_b64decode(s+'='*(-len(s)%4)),'big')\n"
      "p=ec.derive_private_key(k, ec.SECP256R1()).public_key().public_bytes(serialization.Encoding.X962,"
      " serialization.PublicFormat.UncompressedPoint)\n"
      "print(base64.urlsafe_b64encode(p).decode().rstrip('='))\n";
  // The secret goes in on stdin, which keeps it out of the process's argument list.
  auto run = nimbrel::testing::run_program({"/usr/bin/python3", "-c", script}, {.input = secret});
  // Without the Python package the test fails instead of being skipped.
  ASSERT_TRUE(run && run->exit_code == 0) << "python3-cryptography is needed";
  std::string out = run->output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  EXPECT_EQ(out, p256dh);
  // The stored text has to bring back the same private key, which an equal public point shows.
  const auto read_back = read_stored_keys(keys.stored_text());
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->p256dh(), p256dh);
}

TEST(PushRelay, AddressFromTheEnvironment) {
  // Builds an environment with nothing but push_relay set, so each case depends on that value
  // alone.
  const auto relay = [](std::optional<std::string> value) {
    ProcessEnvironment environment;
    environment.push_relay = std::move(value);
    return relay_address(environment);
  };
  // Trailing slashes are removed, both of them here. An empty value, an unset one and a byte that
  // is no UTF-8 all give the default address.
  EXPECT_EQ(relay("https://relay.example//"), "https://relay.example");
  EXPECT_EQ(relay(""), "https://push-relay.invalid");
  EXPECT_EQ(relay(std::nullopt), "https://push-relay.invalid");
  EXPECT_EQ(relay(std::string("\xff")), "https://push-relay.invalid");
}

}  // namespace
}  // namespace nimbrel::app::messages
