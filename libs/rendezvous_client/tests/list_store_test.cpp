/*
 * Runs the list store and read calls, and the socket layer below them, against a fake service on a
 * real UDP address. Tests of normal behaviour let the fake keep lists itself, while those of odd
 * answers install a hook that builds each reply from the decoded request. Hooks run on the
 * service's thread, so a test clears the hook before it reads what the hook recorded. Datagram
 * counts show how many sends a call needed.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libs/rendezvous_client/list_store.h"
#include "platform/crypto/random.h"
#include "testing/fakeserver/rendezvous.h"

namespace nimbrel::rendezvous_client {
namespace {

using fakeserver::FakeRendezvous;
constexpr ExchangeTiming quick{3, std::chrono::milliseconds(100)};

Bytes random_blob(std::size_t size) {
  Bytes out(size);
  crypto::random_bytes(out);
  return out;
}

crypto::Ed25519KeyPair new_key() { return crypto::Ed25519KeyPair::from_seed(crypto::random_secret<32>()); }

// The list id is the public key itself, so a signature can be checked against the id with no
// further lookup.
ListId id_of(const crypto::Ed25519KeyPair& key) { return key.public_key(); }

TEST(ListSignedBytes, PreambleIdVersionThenList) {
  ListId id{};
  id.fill(0x11);
  const Bytes list{0xAA, 0xBB};
  const Bytes signed_bytes = account_list_signed_bytes(id, 0x0102, list);
  // 13 bytes of preamble, 32 of id and 8 of version make 53, and the two list bytes follow. The id
  // fills 13 to 44 and the big-endian version 45 to 52, which puts 0x0102 in the last two of
  // those.
  ASSERT_EQ(signed_bytes.size(), 53u + 2u);
  EXPECT_EQ(std::string(signed_bytes.begin(), signed_bytes.begin() + 13), "nimbrel-list\n");
  EXPECT_EQ(signed_bytes[13], 0x11);
  EXPECT_EQ(signed_bytes[44], 0x11);
  EXPECT_EQ(signed_bytes[51], 0x01);
  EXPECT_EQ(signed_bytes[52], 0x02);
  EXPECT_EQ(signed_bytes[53], 0xAA);
}

TEST(ListStore, AListRoundTripsThroughTheService) {
  FakeRendezvous service;
  const auto key = new_key();
  // One byte, exactly one full chunk, one byte more than a chunk, and the largest list allowed.
  for (const std::size_t size : {std::size_t{1}, std::size_t{1024}, std::size_t{1025}, max_list_size}) {
    const Bytes blob = random_blob(size);
    // All sizes go under one key, and an older version is refused, so the version has to rise with
    // each round. The sizes do.
    const std::uint64_t version = size;
    ASSERT_TRUE(put_account_list(service.address(), key, version, blob, quick)) << size;
    EXPECT_EQ(service.list(id_of(key))->blob, blob);
    // Even sizes are read back in chunks of 700, so the reader has to follow the length it
    // receives instead of assuming 1,024.
    service.set_chunk_size(size % 2 ? 1024 : 700);
    EXPECT_EQ(get_account_list(service.address(), id_of(key), quick).value(), blob) << size;
  }
  // An id without a list is a successful read with no value, not a failure.
  EXPECT_EQ(get_account_list(service.address(), id_of(new_key()), quick).value(), std::nullopt);
}

TEST(ListStore, StoreRefusals) {
  FakeRendezvous service;
  const auto key = new_key();
  const Bytes blob = random_blob(3000);
  // Version 9 is the baseline that the cases below are older or newer than.
  ASSERT_TRUE(put_account_list(service.address(), key, 9, blob, quick));

  // The two size cases use version 10, newer than the stored one, so the size alone can be the
  // reason for refusal.
  const struct {
    std::uint64_t version;
    std::size_t size;
    RendezvousFailure failure;
  } cases[] = {
      {10, 0, {contracts::ErrorCode::bad_request, "an account list holds 1 byte to 64 KB"}},
      {10, max_list_size + 1, {contracts::ErrorCode::bad_request, "an account list holds 1 byte to 64 KB"}},
      {8, 100, {contracts::ErrorCode::unavailable, "the rendezvous refused the list"}},  // older
  };
  for (const auto& c : cases) {
    EXPECT_EQ(put_account_list(service.address(), key, c.version, random_blob(c.size), quick).error(), c.failure)
        << c.size;
  }
  // The same version again counts as kept after one exchange.
  const auto before = service.datagrams();
  EXPECT_TRUE(put_account_list(service.address(), key, 9, blob, quick));
  // A 3,000-byte list takes three chunks to send in full, so a single datagram shows that the
  // first answer ended the store.
  EXPECT_EQ(service.datagrams() - before, 1u);
  EXPECT_EQ(service.list(id_of(key))->version, 9u);
}

TEST(ListStore, TheStoreFollowsTheOffsetsTheServiceAsksFor) {
  FakeRendezvous service;
  const auto key = new_key();
  const Bytes blob = random_blob(5000);
  std::vector<std::uint32_t> offsets;
  service.set_hook([&](const RendezvousMessage& m) -> std::optional<Bytes> {
    const auto& store = std::get<ListStore>(m);
    offsets.push_back(store.offset);
    // Asks for 2048 after the first chunk, then back to 1024, then says it has it.
    const std::uint32_t next = offsets.size() == 1 ? 2048 : 1024;
    // An offset equal to the total, together with the version being stored, is what counts as
    // kept.
    if (offsets.size() == 3) return encode(ListChunk{store.id, store.version, store.total, store.total, {}});
    // Version 0 says that the service holds no list yet, so the store goes on at the offset named
    // here.
    return encode(ListChunk{store.id, 0, store.total, next, {}});
  });
  EXPECT_TRUE(put_account_list(service.address(), key, 4, blob, quick));
  service.set_hook(nullptr);  // the service thread's writes are seen from here on
  // The offsets sent are the first one and then the two asked for, including the step back; the
  // client keeps no running position of its own.
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 2048, 1024}));

  // An offset at the end while the version stays older: not kept.
  service.set_hook([](const RendezvousMessage& m) -> std::optional<Bytes> {
    const auto& store = std::get<ListStore>(m);
    // Version 1 is below the 4 being stored, so the service still has an older list although it
    // asks for nothing more.
    return encode(ListChunk{store.id, 1, store.total, store.total, {}});
  });
  EXPECT_EQ(put_account_list(service.address(), key, 4, blob, quick).error().message(),
            "the rendezvous did not keep the list");

  // A service that keeps asking for the first chunk: the store gives up after its bound.
  int exchanges = 0;
  service.set_hook([&](const RendezvousMessage& m) -> std::optional<Bytes> {
    ++exchanges;
    const auto& store = std::get<ListStore>(m);
    return encode(ListChunk{store.id, 0, store.total, 0, {}});
  });
  EXPECT_EQ(put_account_list(service.address(), key, 4, blob, quick).error().message(),
            "the rendezvous did not keep the list");
  service.set_hook(nullptr);
  // Each exchange is answered at once and none is resent, so the hook's count equals the number of
  // exchanges.
  EXPECT_EQ(exchanges, max_store_exchanges);
}

TEST(ListStore, ABadSignatureIsRefusedWhenTheListIsWhole) {
  FakeRendezvous service;
  const auto key = new_key();
  const Bytes blob = random_blob(2500);
  // A device that signs with a key other than the list id's.
  runtime::asio::io_context context;
  // The exchange is driven by hand because put_account_list takes one key pair, which leaves no
  // way to give it an id and a signature from different keys.
  auto socket = open_rendezvous_socket(context, resolve_rendezvous(context, service.address()).value()).value();
  const auto wrong = new_key();
  ListStore store{id_of(key), 3, 2500, 0, wrong.sign(account_list_signed_bytes(id_of(key), 3, blob)), {}};
  std::optional<RendezvousMessage> last;
  // Chunks start at 0, 1024 and 2048; the last holds the remaining 452 bytes. The same signature
  // over the whole list goes with each.
  for (std::uint32_t offset = 0; offset < 2500; offset += 1024) {
    store.offset = offset;
    store.chunk.assign(blob.begin() + offset, blob.begin() + std::min<std::size_t>(2500, offset + 1024));
    last = rendezvous_exchange(socket, encode(store), store.id, quick).value();
  }
  // An error datagram is a successful exchange at this level, so it arrives as a value. Turning it
  // into a failure is the work of the calls above.
  EXPECT_EQ(last, RendezvousMessage(Error{RendezvousErrorCode::bad_request}));
  EXPECT_EQ(service.list(id_of(key)), std::nullopt);
}

TEST(ListRead, RestartsCutsAndRefusals) {
  FakeRendezvous service;
  const auto key = new_key();
  const ListId id = id_of(key);
  const Bytes old_list = random_blob(3000);
  const Bytes new_list = random_blob(2600);

  // The list is rewritten between two chunks: the read starts again and returns the new one whole.
  int reads = 0;
  std::vector<std::uint32_t> asked;
  service.set_hook([&](const RendezvousMessage& m) -> std::optional<Bytes> {
    const auto& read = std::get<ListRead>(m);
    asked.push_back(read.offset);
    // The first request sees the old list as version 1, and every later one sees the new list as
    // version 2. The count goes up here, before the version is chosen from it.
    const Bytes& list = ++reads == 1 ? old_list : new_list;
    const std::uint64_t version = reads == 1 ? 1 : 2;
    const std::size_t to = std::min<std::size_t>(list.size(), read.offset + 1024);
    return encode(ListChunk{id, version, static_cast<std::uint32_t>(list.size()), read.offset,
                            Bytes(list.begin() + read.offset, list.begin() + to)});
  });
  EXPECT_EQ(get_account_list(service.address(), id, quick).value(), new_list);
  service.set_hook(nullptr);
  // The chunk at 1024 arrives with version 2 after a first one with version 1, so the read drops
  // what it has and starts at 0. The 2,600 new bytes then take three requests.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{0, 1024, 0, 1024, 2048}));

  const auto answer_with = [&](std::function<Bytes(const ListRead&)> f) {
    // The hook keeps its own copy of the function, since it is called after this helper has
    // returned.
    service.set_hook([f](const RendezvousMessage& m) -> std::optional<Bytes> { return f(std::get<ListRead>(m)); });
  };
  // More data than the total: cut to the total.
  answer_with([&](const ListRead&) { return encode(ListChunk{id, 1, 3, 0, Bytes{1, 2, 3, 4, 5}}); });
  EXPECT_EQ(get_account_list(service.address(), id, quick).value(), (Bytes{1, 2, 3}));

  // In order: an error answer, a chunk that would leave the read where it is, a total one byte
  // above the limit, and an offset of 7 where 0 was asked for.
  const struct {
    std::function<Bytes(const ListRead&)> answer;
    std::string message;
  } failures[] = {
      {[&](const ListRead&) { return encode(Error{RendezvousErrorCode::rate_limited}); },
       "the rendezvous refused the read"},
      {[&](const ListRead&) { return encode(ListChunk{id, 1, 10, 0, {}}); }, "the rendezvous sent an empty chunk"},
      {[&](const ListRead&) { return encode(ListChunk{id, 1, 65537, 0, Bytes(1024, 0)}); },
       "the rendezvous states a list above 64 KB"},
      // An offset that never fits what was read: restarts, then the address fails.
      {[&](const ListRead&) { return encode(ListChunk{id, 1, 4000, 7, Bytes(10, 0)}); },
       "the rendezvous list kept changing"},
  };
  for (const auto& c : failures) {
    answer_with(c.answer);
    EXPECT_EQ(get_account_list(service.address(), id, quick).error(),
              (RendezvousFailure{contracts::ErrorCode::unavailable, c.message}));
  }
}

TEST(RendezvousExchange, RetriesIgnoresForeignAnswersAndGivesUp) {
  FakeRendezvous service;
  ListId id{};
  id.fill(3);
  ListId other{};
  other.fill(4);
  // Two lost datagrams, then an answer.
  service.drop_next(2);
  EXPECT_EQ(get_account_list(service.address(), id, quick).value(), std::nullopt);
  EXPECT_EQ(service.datagrams(), 3u);

  // Answers for another list id are dropped and the request goes out again, three times in all.
  service.set_hook([&](const RendezvousMessage&) -> std::optional<Bytes> {
    // With the right id this would mean "no list" and the read would succeed, so the id is the one
    // thing that rejects it.
    return encode(ListChunk{other, 0, 0, 0, {}});
  });
  const auto before = service.datagrams();
  EXPECT_EQ(get_account_list(service.address(), id, quick).error(),
            (RendezvousFailure{contracts::ErrorCode::unavailable, "the rendezvous did not answer"}));
  // A foreign answer doesn't trigger an early resend: each try waits out its time, and the count
  // stays at three.
  EXPECT_EQ(service.datagrams() - before, 3u);
}

TEST(RendezvousSocket, ResolvingAndBinding) {
  runtime::asio::io_context context;
  const auto refused = resolve_rendezvous(context, "tcp://127.0.0.1:4000");
  EXPECT_EQ(refused.error(), (RendezvousFailure{contracts::ErrorCode::bad_request,
                                                "rendezvous URL tcp://127.0.0.1:4000 is not udp://host:port, host:port or host"}));
  // The .invalid domain is reserved and never resolves, so the test doesn't depend on any real
  // host.
  const auto unknown = resolve_rendezvous(context, "udp://no-such-host.invalid:4000");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, contracts::ErrorCode::unavailable);
  // Just the prefix is compared, because the rest is the resolver's own text and differs between
  // systems.
  EXPECT_TRUE(unknown.error().message().starts_with("rendezvous udp://no-such-host.invalid:4000: "));

  const auto v4 = resolve_rendezvous(context, "127.0.0.1");
  ASSERT_TRUE(v4);
  // A bare host gets the default port.
  EXPECT_EQ(v4->port(), 51821);
  // The brackets separate the IPv6 address from the port and are not part of the host.
  const auto v6 = resolve_rendezvous(context, "rendezvous://[::1]:5000");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->address().is_v6());
  EXPECT_EQ(v6->port(), 5000);

  // Nothing needs to listen on these ports, as connecting sends no datagram; the machine does need
  // an IPv6 loopback address.
  for (const auto& target : {*v4, *v6}) {
    auto socket = open_rendezvous_socket(context, target);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->socket.local_endpoint().address().is_v6(), target.address().is_v6());
    // Binding to port 0 has been replaced by a real port by the time the socket is returned.
    EXPECT_NE(socket->socket.local_endpoint().port(), 0);
  }
}

}  // namespace
}  // namespace nimbrel::rendezvous_client
