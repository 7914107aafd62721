// Sealed state snapshots against the independent Python implementation, both ways.
#include <gtest/gtest.h>

#include "libs/e2e/snapshot.h"
#include "libs/e2e/tests/e2e_reference.h"
#include "platform/crypto/tests/hex.h"

namespace nimbrel::e2e {
namespace {

using crypto::ByteBuffer;
using crypto::testing::hex;
using crypto::testing::unhex;

const StateKey reference_state_key(crypto::testing::to_array<32>(unhex(
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")));

StorageEntries sample_entries() {
  StorageEntries entries;
  entries[{0x02}] = {0xcc};
  entries[{0x01, 0xff}] = {};
  entries[{0x01}] = ByteBuffer(300, 0xab);
  entries[{}] = {0x00};
  return entries;
}

nlohmann::json entries_json(const StorageEntries& entries) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [k, v] : entries) out.push_back({hex(k), hex(v)});
  return out;
}

TEST(E2eSnapshotReference, OursOpensThere) {
  const auto sealed = seal_value(reference_state_key, encode_snapshot(sample_entries()));
  ASSERT_TRUE(sealed.has_value());
  const auto answer = testing::python_reference(
      {{"op", "open_snapshot"}, {"key", hex(reference_state_key.view())}, {"sealed", hex(*sealed)}});
  ASSERT_TRUE(answer.is_object()) << "the Python reference did not run";
  EXPECT_EQ(answer["entries"], entries_json(sample_entries()));
}

TEST(E2eSnapshotReference, TheirsOpensHere) {
  const auto answer = testing::python_reference({{"op", "seal_snapshot"},
                                                 {"key", hex(reference_state_key.view())},
                                                 {"nonce", "0a0b0c0d0e0f101112131415"},
                                                 {"entries", entries_json(sample_entries())}});
  ASSERT_TRUE(answer.is_object()) << "the Python reference did not run";
  const ByteBuffer sealed = unhex(answer["sealed"].get<std::string>());
  auto opened = open_sealed_value(reference_state_key, sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(decode_snapshot(ByteBuffer(opened->begin(), opened->end())), sample_entries());
}

TEST(E2eSnapshotReference, BothRefuseTheSameDamage) {
  ByteBuffer snapshot = encode_snapshot(sample_entries());
  snapshot[15] += 1;  // one entry more than there are
  ByteBuffer cut = encode_snapshot(sample_entries());
  cut.pop_back();  // the last value cut short
  for (const ByteBuffer& damaged : {snapshot, cut}) {
    const auto sealed = *seal_value(reference_state_key, damaged);
    const auto answer = testing::python_reference(
        {{"op", "open_snapshot"}, {"key", hex(reference_state_key.view())}, {"sealed", hex(sealed)}});
    EXPECT_EQ(answer["error"], "MLS state snapshot");
    EXPECT_EQ(decode_snapshot(damaged).error(), E2eError::invalid("MLS state snapshot"));
  }
}

}  // namespace
}  // namespace nimbrel::e2e
