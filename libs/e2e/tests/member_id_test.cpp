// Member identities: their JSON form, what reading refuses and the member label.
#include <gtest/gtest.h>

#include "libs/e2e/member_id.h"

namespace nimbrel::e2e {
namespace {

// Sample text, not working keys: eight base64 characters hold six bytes, too few for an Ed25519
// key. These tests go through the JSON form and the label, where key lengths and signatures are
// not checked. The quote in the name forces escaping.
const DeviceCert cert{"ZGV2aWNl", "aWRlbnRpdHk", "lap\"top", "2025-03-01T12:00:00.5+02:00", "c2ln"};

TEST(E2eMemberId, WritesCompactJsonInDeclaredOrderAndReadsItBack) {
  const MemberId device = MemberId::device(cert);
  // Compared as exact text because these bytes become the credential's identity. `issued` keeps
  // its offset and fraction as given.
  EXPECT_EQ(device.to_json(),
            R"({"kind":"device","cert":{"devicePub":"ZGV2aWNl","identityPub":"aWRlbnRpdHk",)"
            R"("name":"lap\"top","issued":"2025-03-01T12:00:00.5+02:00","sig":"c2ln"}})");
  EXPECT_EQ(MemberId::from_json(device.to_json()), device);

  // An empty server name is a value and survives the round trip, unlike a missing `server` field,
  // which is refused below.
  const MemberId server = MemberId::server("");
  EXPECT_EQ(server.to_json(), R"({"kind":"server","server":""})");
  EXPECT_EQ(MemberId::from_json(server.to_json()), server);
}

TEST(E2eMemberId, ReadingIgnoresUnknownKeysAndOrder) {
  // `kind` comes last here, so the reader cannot count on knowing the kind before it meets `cert`.
  // Unknown keys are skipped at both levels.
  const auto read = MemberId::from_json(
      R"( { "extra": 1, "cert": {"sig":"c2ln","x":[1],"issued":"2025-03-01T12:00:00.5+02:00",
            "name":"lap\"top","identityPub":"aWRlbnRpdHk","devicePub":"ZGV2aWNl"}, "kind": "device" } )");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, MemberId::device(cert));
}

TEST(E2eMemberId, ReadingRefusals) {
  // The missing `sig` must stay first, since the last check of this test reads refused[0].
  const char* refused[] = {
      R"({"kind":"device","cert":{"devicePub":"a","identityPub":"b","name":"c","issued":"d"}})",
      R"({"kind":"robot","server":"x"})",
      R"({"kind":"server"})",
      R"({"kind":"device"})",
      R"({"kind":"server","server":"a","server":"b"})",
      R"({"kind":"server","server":1})",
      R"({"server":"a"})",
      R"([])",
      R"({"kind":"server","server":"a"} x)",
  };
  for (const char* text : refused) {
    const auto read = MemberId::from_json(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error().kind(), E2eError::Kind::invalid) << text;
  }
  // A find result of 0 means that the error starts with this text; whatever follows it is left
  // open.
  EXPECT_EQ(MemberId::from_json(refused[0]).error().text().find("missing field `sig`"), 0u);
}

TEST(E2eMemberId, LabelIsTheDeviceKeyAsCarried) {
  DeviceCert padded = cert;
  // The label copies the key text without decoding it, so a padded spelling gives a different
  // label. A server's name does not appear in its label.
  padded.device_pub = "ZGV2aWNlcw==";
  EXPECT_EQ(member_label(MemberId::device(cert)), "device:ZGV2aWNl");
  EXPECT_EQ(member_label(MemberId::device(padded)), "device:ZGV2aWNlcw==");
  EXPECT_EQ(member_label(MemberId::server("s1")), "server");
}

}  // namespace
}  // namespace nimbrel::e2e
