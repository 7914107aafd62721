/*
 * Checks the key derivation, time stamps and replay window against fixed expected values. The KDF
 * cases compare all three output counts with one table, and ReplayTable runs check() and record()
 * together as the receive path does, so each step depends on the counters accepted before it. The
 * last test reads reference sources from disk and confirms that the protocol strings and a sample
 * of the copied values occur there; it fails when those sources are not installed.
 */
#include <gtest/gtest.h>

#include "platform/crypto/tests/hex.h"
#include "platform/wireguard/noise.h"
#include "platform/wireguard/replay_window.h"

namespace nimbrel::wireguard {
namespace {

using crypto::testing::hex;
using crypto::testing::unhex;

TEST(Noise, ConstructionAndIdentifierHashes) {
  const std::string chain = hex(initial_chain_key());
  const std::string hash = hex(initial_hash());
  // Of the 64 hex digits, only the first and last eight are compared.
  EXPECT_EQ(chain.substr(0, 8), "60e26dae");
  EXPECT_EQ(chain.substr(56), "8b78cd36");
  EXPECT_EQ(hash.substr(0, 8), "2211b361");
  EXPECT_EQ(hash.substr(56), "ba079ef3");
  // The length guards against a stray or missing character, which would change every hash built on
  // the identifier.
  EXPECT_EQ(identifier.size(), 34u);
}

// device/kdf_test.go of Debian's golang-golang.zx2c4-wireguard-dev 0.0.20220316.
TEST(Noise, KdfMatchesTheGoImplementationsTable) {
  const struct {
    const char *key, *input, *t0, *t1, *t2;
  } cases[] = {
      {"746573742d6b6579", "746573742d696e707574", "6f0e5ad38daba1bea8a0d213688736f19763239305e0f58aba697f9ffc41c633",
       "df1194df20802a4fe594cde27e92991c8cae66c366e8106aaa937a55fa371e8a",
       "fac6e2745a325f5dc5d11a5b165aad08b0ada28e7b4e666b7c077934a4d76c24"},
      {"776972656775617264", "776972656775617264", "491d43bbfdaa8750aaf535e334ecbfe5129967cd64635101c566d4caefda96e8",
       "1e71a379baefd8a79aa4662212fcafe19a23e2b609a3db7d6bcba8f560e3d25f",
       "31e1ae48bddfbe5de38f295e5452b1909a1b4e38e183926af3780b0c1e1f0160"},
      {"", "", "8387b46bf43eccfcf349552a095d8315c4055beb90208fb1be23b894bc2ed5d0",
       "58a0e5f6faefccf4807bff1f05fa8a9217945762040bcec2f4b4a62bdfe0e86e",
       "0ce6ea98ec548f8e281e93e32db65621c45eb18dc6f0a7ad94178610a2f7338e"},
  };
  for (const auto& c : cases) {
    const auto key = unhex(c.key), input = unhex(c.input);
    Key32 t0, t1, t2;
    kdf3(t0, t1, t2, key, input);
    EXPECT_EQ(hex(t0), c.t0);
    EXPECT_EQ(hex(t1), c.t1);
    EXPECT_EQ(hex(t2), c.t2);
    // Asking for fewer outputs must not change the ones that remain: kdf2() and kdf1() have to
    // repeat the leading outputs of kdf3().
    Key32 u0, u1, v0;
    kdf2(u0, u1, key, input);
    kdf1(v0, key, input);
    EXPECT_EQ(u0, t0);
    EXPECT_EQ(u1, t1);
    EXPECT_EQ(v0, t0);
  }
}

TEST(Noise, Tai64nIsBigEndianLabelAndNanoseconds) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1) + std::chrono::nanoseconds(5));
  // One second gives the label 2^62 + 10 + 1, hence the trailing 0b, and the 5 ns fill the last
  // four bytes.
  EXPECT_EQ(hex(tai64n(when)), "400000000000000b00000005");
}

// replay/replay_test.go of the same package (ported there from the kernel's).
class ReplayTable {
 public:
  // Records a counter only when check() accepts it, so a refused step leaves the window as it was.
  // The step number identifies the failing entry, as many counters occur more than once.
  void expect(std::uint64_t n, bool accepted) {
    ++step_;
    const bool ok = window_.check(n);
    if (ok) window_.record(n);
    EXPECT_EQ(ok, accepted) << "step " << step_ << " counter " << n;
  }
  // Starts the next sequence with a fresh window and restarts the step numbers.
  void reset() {
    window_ = ReplayWindow{};
    step_ = 0;
  }

 private:
  ReplayWindow window_;
  int step_ = 0;
};

TEST(ReplayWindow, TheKernelsCounterTable) {
  constexpr std::uint64_t W = ReplayWindow::size;
  static_assert(W == 8128);
  // The smallest distance behind the highest counter that is too old; W itself is still accepted.
  constexpr std::uint64_t L = W + 1;
  constexpr std::uint64_t R = reject_after_messages;
  ReplayTable t;
  // The order matters. Once L * 4 is the highest, L * 4 - (L - 1) lies 8,128 behind and passes,
  // while L * 4 - L lies 8,129 behind and fails. Near the end, R fails and R - 1 passes because
  // the limit is exclusive; after that jump 0 is far too old.
  const std::pair<std::uint64_t, bool> steps[] = {
      {0, true},          {1, true},           {1, false},          {9, true},          {8, true},
      {7, true},          {7, false},          {L, true},           {L - 1, true},      {L - 1, false},
      {L - 2, true},      {2, true},           {2, false},          {L + 16, true},     {3, false},
      {L + 16, false},    {L * 4, true},       {L * 4 - (L - 1), true}, {10, false},    {L * 4 - L, false},
      {L * 4 - (L + 1), false}, {L * 4 - (L - 2), true}, {L * 4 + 1 - L, false}, {0, false}, {R, false},
      {R - 1, true},      {R, false},          {R - 1, false},      {R - 2, true},      {R + 1, false},
      {R + 2, false},     {R - 2, false},      {R - 3, true},       {0, false},
  };
  static_assert(std::size(steps) == 34);
  for (const auto& [n, ok] : steps) t.expect(n, ok);

  t.reset();
  // In ascending order up to W, counter 0 ends exactly W behind and is accepted once.
  for (std::uint64_t i = 1; i <= W; ++i) t.expect(i, true);
  t.expect(0, true);
  t.expect(0, false);

  t.reset();
  // Shifted by one: 1 is now the oldest counter allowed, and 0 is refused although it was never
  // seen.
  for (std::uint64_t i = 2; i <= W + 1; ++i) t.expect(i, true);
  t.expect(1, true);
  t.expect(0, false);

  t.reset();
  // Descending order: the first counter moves the window at once, and all the others must fit
  // behind it, down to 1 at distance W.
  for (std::uint64_t i = W + 1; i > 0; --i) t.expect(i, true);

  t.reset();
  for (std::uint64_t i = W + 2; i > 1; --i) t.expect(i, true);
  t.expect(0, false);

  t.reset();
  for (std::uint64_t i = W; i > 0; --i) t.expect(i, true);
  // Moving on by one counter pushes 0 out of the window before it was ever received.
  t.expect(W + 1, true);
  t.expect(0, false);

  t.reset();
  for (std::uint64_t i = W; i > 0; --i) t.expect(i, true);
  // Here 0 arrives while W is still the highest, so it passes, and the later step forward is
  // unaffected.
  t.expect(0, true);
  t.expect(W + 1, true);
}

}  // namespace
}  // namespace nimbrel::wireguard

#include <fstream>
#include <sstream>

namespace nimbrel::wireguard {
namespace {

// The tables above are copied from the Go sources that scripts/install-deps unpacks; this
// checks the copy and our constants against them.
TEST(Noise, ConstantsAndTablesMatchTheGoSources) {
  const std::string root = std::string(NIMBREL_REFERENCE_CACHE) +
                           "/golang-golang.zx2c4-wireguard-dev/usr/share/gocode/src/golang.zx2c4.com/wireguard/";
  // A file that cannot be opened reads as an empty string, which the assertion below turns into a
  // clear message.
  auto read = [&](const std::string& name) {
    std::ifstream in(root + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string noise = read("device/noise-protocol.go");
  ASSERT_FALSE(noise.empty()) << "run scripts/install-deps: " << root << " is missing";
  for (const std::string_view constant : {construction, identifier, label_mac1, label_cookie}) {
    // The surrounding quotes make the whole literal match, not just a part of a longer string.
    EXPECT_NE(noise.find("\"" + std::string(constant) + "\""), std::string::npos) << constant;
  }
  const std::string kdf = read("device/kdf_test.go");
  // The first output of the first case and the last output of the third stand in for the whole
  // table.
  for (const char* t : {"6f0e5ad38daba1bea8a0d213688736f19763239305e0f58aba697f9ffc41c633",
                        "0ce6ea98ec548f8e281e93e32db65621c45eb18dc6f0a7ad94178610a2f7338e"}) {
    EXPECT_NE(kdf.find(t), std::string::npos) << t;
  }
  const std::string replay = read("replay/replay_test.go");
  // This matches the source text exactly, spacing and step comment included.
  EXPECT_NE(replay.find("T(RejectAfterMessages-3, true)  /* 33 */"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel::wireguard
