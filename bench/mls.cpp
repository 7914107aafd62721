// MLS against ts-mls in one run: one commit with its Welcome adding 99 members to a group
// of one (their key packages validated), and 1,000 application messages of 1 KiB encrypted
// by one member and decrypted by another. Ratios are ours / ts-mls; goals 0.1 and 0.05.
#include <cstdio>
#include <ctime>

#include "bench/bench_support.h"
#include "platform/mls/group.h"
#include "testing/mlspeer/peer_process.h"

namespace {

using namespace nimbrel::bench;
using namespace nimbrel::mls;

// Times two pieces of MLS work in this process and asks a peer process to do the same two, then
// prints the ratios. Our seconds are measured around the work itself, and the peer reports its
// own, so talking to it is not counted. leaf_for supplies the leaf of every member made here,
// which gives all of them the same version, cipher suite and credential type.
LeafTemplate leaf_for(const std::string& name) {
  LeafTemplate leaf;
  leaf.credential.identity.assign(name.begin(), name.end());
  leaf.capabilities.versions = {1};
  leaf.capabilities.cipher_suites = {1};
  leaf.capabilities.credentials = {credential_type::basic};
  // The span runs from 0 to the largest 64-bit value, so the current time passed to validation in
  // ours_add lies inside it.
  leaf.lifetime = {0, ~std::uint64_t{0}};
  return leaf;
}

double ours_add(int members) {
  std::vector<Bytes> encoded;
  for (int i = 0; i < members; ++i) {
    const auto kp = make_key_package(leaf_for("m" + std::to_string(i)), view(generate_signature_key().first));
    encoded.push_back(encode(MlsMessage{1, kp->key_package}));
  }
  // Keys and encoded key packages are ready before the clock starts. Decoding, validating,
  // creating the group, committing and applying are what is timed.
  const Secret creator = generate_signature_key().first;
  const auto start = Clock::now();
  auto group = Group::create(Bytes{1}, leaf_for("c"), view(creator));
  std::vector<Proposal> adds;
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  for (const Bytes& b : encoded) {
    auto m = decode<MlsMessage>(b);
    const KeyPackage& kp = std::get<KeyPackage>(m->body);
    if (!validate_key_package(kp, now)) std::abort();
    adds.push_back(Proposal{Add{kp}});
  }
  auto made = group->commit(std::move(adds), false);
  // The commit stays pending until it is applied. A Welcome is required because the commit adds
  // members, and the group ends with 100 of them: the creator and 99 others.
  if (!made || !made->welcome || !group->apply_pending_commit()) std::abort();
  return seconds_since(start);
}

double ours_messages(int count, std::size_t size) {
  const Secret a_key = generate_signature_key().first, b_key = generate_signature_key().first;
  auto a = Group::create(Bytes{2}, leaf_for("a"), view(a_key));
  const auto b_kp = make_key_package(leaf_for("b"), view(b_key));
  auto made = a->commit({Proposal{Add{b_kp->key_package}}}, false);
  // a has to apply its own commit before encrypting, so that it is in the epoch b enters through
  // the Welcome.
  if (!made || !a->apply_pending_commit()) std::abort();
  auto welcome = decode<MlsMessage>(*made->welcome);
  auto b = Group::join(std::get<Welcome>(welcome->body), *b_kp, std::nullopt);
  if (!b) std::abort();
  const Bytes data(size, 7);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto sent = a->encrypt_application(data);
    // The message goes through its encoded form, so each pass times encrypting, decoding and
    // decrypting together.
    auto m = decode<MlsMessage>(*sent);
    auto got = b->process(*m);
    if (!got || std::get<ReceivedApplication>(*got).data.size() != size) std::abort();
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  nimbrel::testing::MlsPeer peer;
  const double ours_commit = ours_add(99);
  // The counts here and in the second call must equal those given to our functions, or the ratio
  // compares different work.
  const double ts_commit = peer.call({{"op", "bench_add"}, {"members", 99}})["seconds"].get<double>();
  const double ours_msgs = ours_messages(1000, 1024);
  const double ts_msgs =
      peer.call({{"op", "bench_messages"}, {"count", 1000}, {"size", 1024}})["seconds"].get<double>();
  std::printf("MLS, ours against ts-mls 1.6.4 (ratio ours / ts-mls)\n");
  std::printf("  add 99 members, commit + Welcome  ours %.3f s  ts-mls %.3f s  ratio %.3f (goal 0.1)\n",
              ours_commit, ts_commit, ours_commit / ts_commit);
  std::printf("  1,000 messages of 1 KiB           ours %.3f s  ts-mls %.3f s  ratio %.3f (goal 0.05)\n",
              ours_msgs, ts_msgs, ours_msgs / ts_msgs);
  return 0;
}
