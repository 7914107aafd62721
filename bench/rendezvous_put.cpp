// put_account_list of a 60 KiB sealed list (60 list-store datagrams, each answered) at the
// fake rendezvous service, against a bare loop that sends the same 60 datagrams, encoded
// and signed beforehand, on a blocking UDP socket and waits for each answer. Each round
// stores a new version, so the service takes the whole list both times. Goal: ratio <= 1.3.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "bench/bench_support.h"
#include "libs/rendezvous_client/list_store.h"
#include "platform/crypto/random.h"
#include "testing/fakeserver/rendezvous.h"

namespace nb = nimbrel::bench;
namespace rc = nimbrel::rendezvous_client;

namespace {

constexpr std::size_t list_size = 60 * 1024;
constexpr int rounds = 200;

// Counts the processor time of all threads of the process, not just the caller's. Only the
// difference between two readings is used.
double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Encodes and signs one whole version ahead of time, so bare_loop is timed on sending and waiting
// alone. An empty blob gives no datagrams.
std::vector<rc::Bytes> store_datagrams(const nimbrel::crypto::Ed25519KeyPair& key, std::uint64_t version,
                                       const rc::Bytes& blob) {
  rc::ListStore store;
  store.id = key.public_key();
  store.version = version;
  store.total = static_cast<std::uint32_t>(blob.size());
  // The signature covers the id, the version and the whole blob, so it is made once and repeated
  // in each datagram.
  store.signature = key.sign(rc::account_list_signed_bytes(store.id, version, blob));
  std::vector<rc::Bytes> out;
  for (std::size_t offset = 0; offset < blob.size(); offset += rc::max_chunk) {
    // Only offset and chunk change between datagrams. The end is clamped to the blob's size, so a
    // last partial chunk comes out shorter instead of running past the end.
    store.offset = static_cast<std::uint32_t>(offset);
    store.chunk.assign(blob.begin() + static_cast<std::ptrdiff_t>(offset),
                       blob.begin() + static_cast<std::ptrdiff_t>(std::min(blob.size(), offset + rc::max_chunk)));
    out.push_back(rc::encode(store));
  }
  return out;
}

// The baseline: one socket, each datagram sent and its answer awaited.
bool bare_loop(int port, const std::vector<rc::Bytes>& datagrams) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connecting a UDP socket sends nothing. It fixes the peer, so send and recv need no address and
  // other senders' datagrams are not delivered.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
  std::uint8_t answer[2048];
  for (const auto& datagram : datagrams) {
    if (!ok) break;
    // One datagram is in flight at a time. Any non-empty answer counts and its content is not
    // looked at; main checks the stored version instead.
    ok = ::send(fd, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(datagram.size()) &&
         ::recv(fd, answer, sizeof answer, 0) > 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main() {
  nimbrel::fakeserver::FakeRendezvous service;
  const auto key = nimbrel::crypto::Ed25519KeyPair::from_seed(nimbrel::crypto::random_secret<32>());
  rc::Bytes blob(list_size);
  nimbrel::crypto::random_bytes(blob);
  nb::Versus versus;
  std::uint64_t version = 1;
  for (int round = 0; round < rounds; ++round) {
    const auto ours_version = version++;
    // Each round takes two versions, odd for put_account_list and even for the bare loop: 1 and 2
    // in round 0, 3 and 4 in round 1.
    const auto datagrams = store_datagrams(key, version++, blob);

    auto start = nb::Clock::now();
    double cpu = cpu_seconds();
    const auto put = rc::put_account_list(service.address(), key, ours_version, blob);
    const nb::ProgramRun ours{put.has_value(), nb::seconds_since(start), cpu_seconds() - cpu};

    start = nb::Clock::now();
    cpu = cpu_seconds();
    const bool bare = bare_loop(service.port(), datagrams);
    const nb::ProgramRun theirs{bare, nb::seconds_since(start), cpu_seconds() - cpu};
    // version is already the next unused number: after round 0 it is 3, so the service must hold
    // 2. The order of the tests reads the stored list only when both runs succeeded.
    if (!ours.ok || !theirs.ok || service.list(key.public_key())->version != version - 1) {
      std::fprintf(stderr, "round %d failed\n", round);
      return 1;
    }
    versus.add(ours, theirs);
  }
  std::printf("rendezvous put of %zu KiB (%zu datagrams): put_account_list %.3f ms, bare loop %.3f ms, ratio %.2f "
              "(goal <= 1.3)\n",
              list_size / 1024, list_size / rc::max_chunk, nb::median(versus.ours) * 1e3,
              nb::median(versus.theirs) * 1e3, versus.ratio());
  versus.print_processor_time();
  return 0;
}
