// Sealed values and the state snapshot: layout, refusals and ordering.
#include <gtest/gtest.h>

#include "libs/e2e/snapshot.h"
#include "platform/crypto/tests/hex.h"

namespace nimbrel::e2e {
namespace {

using crypto::ByteBuffer;
using crypto::ByteView;
using crypto::testing::hex;
using crypto::testing::unhex;

StateKey key_of(std::uint8_t fill) {
  crypto::ByteArray<32> bytes;
  bytes.fill(fill);
  return StateKey(bytes);
}

TEST(E2eSealedValue, SealsAndOpens) {
  const StateKey key = key_of(1);
  auto empty = seal_value(key, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->size(), 28u);
  EXPECT_TRUE(open_sealed_value(key, *empty)->empty());

  const ByteBuffer text{'s', 't', 'a', 't', 'e'};
  auto one = seal_value(key, text), two = seal_value(key, text);
  ASSERT_TRUE(one.has_value() && two.has_value());
  EXPECT_EQ(one->size(), text.size() + 28);
  EXPECT_NE(*one, *two);
  for (const auto& sealed : {*one, *two}) {
    auto opened = open_sealed_value(key, sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(ByteBuffer(opened->begin(), opened->end()), text);
  }
}

TEST(E2eSealedValue, RefusesWhatDoesNotOpen) {
  const StateKey key = key_of(1);
  const ByteBuffer sealed = *seal_value(key, ByteBuffer{1, 2, 3});
  EXPECT_EQ(open_sealed_value(key, ByteBuffer(27, 0)).error(),
            E2eError::storage("sealed value too short"));
  const E2eError wrong = E2eError::storage("the local state key does not open this");
  EXPECT_EQ(open_sealed_value(key, ByteBuffer(28, 0)).error(), wrong);
  EXPECT_EQ(open_sealed_value(key_of(2), sealed).error(), wrong);
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    ByteBuffer changed = sealed;
    changed[i] ^= 0x80;
    EXPECT_EQ(open_sealed_value(key, changed).error(), wrong) << i;
  }
}

TEST(E2eSnapshot, EncodesInKeyOrder) {
  EXPECT_EQ(hex(encode_snapshot({})), "6e6d6d6c7330310a0000000000000000");
  StorageEntries entries;
  entries[{0x02}] = {0xcc};
  entries[{0x01, 0xff}] = {};
  entries[{0x01}] = {0xaa, 0xbb};
  const ByteBuffer bytes = encode_snapshot(entries);
  EXPECT_EQ(hex(bytes),
            "6e6d6d6c7330310a0000000000000003"
            "0000000000000001" "0000000000000002" "01" "aabb"
            "0000000000000002" "0000000000000000" "01ff"
            "0000000000000001" "0000000000000001" "02" "cc");
  EXPECT_EQ(encode_snapshot(entries), bytes);
  auto back = decode_snapshot(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, entries);
}

TEST(E2eSnapshot, DecodingRules) {
  StorageEntries entries;
  entries[{0x01}] = {0xaa, 0xbb};
  const ByteBuffer bytes = encode_snapshot(entries);
  ByteBuffer trailing = bytes;
  trailing.push_back(9);
  EXPECT_EQ(*decode_snapshot(trailing), entries);

  const E2eError damaged = E2eError::invalid("MLS state snapshot");
  ByteBuffer more = bytes;
  more[15] = 2;  // two entries promised, one there
  EXPECT_EQ(decode_snapshot(more).error(), damaged);
  EXPECT_EQ(decode_snapshot(ByteView(bytes).first(bytes.size() - 1)).error(), damaged);
  ByteBuffer first = bytes;
  first[0] ^= 1;
  EXPECT_EQ(decode_snapshot(first).error(), damaged);
  EXPECT_EQ(decode_snapshot(ByteView(bytes).first(7)).error(), damaged);
  // A huge count with nothing behind it fails without reserving for it.
  ByteBuffer huge = encode_snapshot({});
  std::fill(huge.begin() + 8, huge.end(), 0xff);
  EXPECT_EQ(decode_snapshot(huge).error(), damaged);

  // The same key twice: the later value stays.
  const ByteBuffer twice = unhex(
      "6e6d6d6c7330310a0000000000000002"
      "0000000000000001" "0000000000000001" "07" "01"
      "0000000000000001" "0000000000000001" "07" "02");
  auto loaded = decode_snapshot(twice);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->at({0x07}), ByteBuffer{0x02});
}

}  // namespace
}  // namespace nimbrel::e2e
