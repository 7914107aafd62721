/*
 * Uploads and downloads a signed list over a rendezvous socket, one request and one answer at a
 * time. The service's answers steer both loops: a store sends the chunk at the offset last asked
 * for until the service reports a high enough version, and a read appends chunks until the stated
 * total is reached. Each call opens its own socket on an io_context shared by the calls of one
 * thread. Failures come back as a RendezvousFailure.
 */
#include "libs/rendezvous_client/list_store.h"

#include <algorithm>

#include "libs/contracts/key_labels.h"

namespace nimbrel::rendezvous_client {
namespace asio = runtime::asio;
using contracts::ErrorCode;

namespace {

RendezvousFailure unavailable(std::string message) { return {ErrorCode::unavailable, std::move(message)}; }

Result<RendezvousSocket, RendezvousFailure> connect(asio::io_context& context, std::string_view address) {
  auto target = resolve_rendezvous(context, address);
  if (!target) return fail(std::move(target.error()));
  return open_rendezvous_socket(context, *target);
}

// The sockets of one thread's stores and reads; made once, as it costs a few system calls.
asio::io_context& thread_context() {
  // One context per thread, so calls on different threads share no socket state; it lives until
  // the thread ends and so outlasts the sockets local to the calls below.
  thread_local asio::io_context context;
  return context;
}

}  // namespace

Bytes account_list_signed_bytes(const ListId& id, std::uint64_t version, std::span<const std::uint8_t> list) {
  const std::string_view preamble = contracts::account_list_preamble;
  // Sized exactly, with 8 bytes for the version, because the copies below write in place and do
  // not grow the buffer.
  Bytes out(preamble.size() + id.size() + 8 + list.size());
  auto at = std::copy(preamble.begin(), preamble.end(), out.begin());
  at = std::copy(id.begin(), id.end(), at);
  // Most significant byte first: version 258 becomes six zero bytes, then 1 and 2.
  for (int shift = 56; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(version >> shift);
  std::copy(list.begin(), list.end(), at);
  return out;
}

Result<void, RendezvousFailure> put_account_list(std::string_view address, const crypto::Ed25519KeyPair& signing_key,
                                                 std::uint64_t version, std::span<const std::uint8_t> blob,
                                                 ExchangeTiming timing) {
  // Checked before any network use; the upper bound also makes the cast of the size to 32 bits
  // lossless.
  if (blob.empty() || blob.size() > max_list_size) {
    return fail(RendezvousFailure{ErrorCode::bad_request, "an account list holds 1 byte to 64 KB"});
  }
  ListStore store;
  store.id = signing_key.public_key();
  store.version = version;
  store.total = static_cast<std::uint32_t>(blob.size());
  // Signed once over the whole blob, so every chunk request carries the same signature.
  store.signature = signing_key.sign(account_list_signed_bytes(store.id, version, blob));
  auto socket = connect(thread_context(), address);
  if (!socket) return fail(std::move(socket.error()));

  std::uint32_t offset = 0;
  // A full 65,536-byte list takes 64 chunks of 1,024 bytes, which leaves as many exchanges again
  // for offsets the service asks to have repeated.
  for (int exchange = 0; exchange < max_store_exchanges; ++exchange) {
    // With 1,500 bytes and offset 1,024 the end is 1,500, so the last chunk holds 476 bytes.
    const std::size_t end = std::min<std::size_t>(blob.size(), std::size_t{offset} + max_chunk);
    store.offset = offset;
    store.chunk.assign(blob.begin() + offset, blob.begin() + static_cast<std::ptrdiff_t>(end));
    const Bytes request = encode(store);
    auto answer = rendezvous_exchange(*socket, request, store.id, timing);
    if (!answer) return fail(std::move(answer.error()));
    const auto* progress = std::get_if<ListChunk>(&*answer);
    if (!progress) return fail(unavailable("the rendezvous refused the list"));
    // A higher version than ours also ends the store as a success, so success does not prove that
    // this very blob is the one held.
    if (progress->version >= version) return {};
    // An offset at or past the end leaves nothing to send while the version is still too low;
    // leaving here also keeps the iterators above inside the blob.
    if (progress->offset >= store.total) break;
    offset = progress->offset;
  }
  return fail(unavailable("the rendezvous did not keep the list"));
}

Result<std::optional<Bytes>, RendezvousFailure> get_account_list(std::string_view address, const ListId& id,
                                                                 ExchangeTiming timing) {
  auto socket = connect(thread_context(), address);
  if (!socket) return fail(std::move(socket.error()));

  Bytes gathered;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> first;  // version and total
  int restarts = 0;
  while (true) {
    const Bytes request = encode(ListRead{id, static_cast<std::uint32_t>(gathered.size())});
    auto answer = rendezvous_exchange(*socket, request, id, timing);
    if (!answer) return fail(std::move(answer.error()));
    const auto* chunk = std::get_if<ListChunk>(&*answer);
    if (!chunk) return fail(unavailable("the rendezvous refused the read"));
    // Version 0 with total 0 means that no list is held. It is tested before the fit, so it ends a
    // read that had already gathered chunks as well.
    if (chunk->version == 0 && chunk->total == 0) return std::optional<Bytes>{};
    if (chunk->total > max_list_size) return fail(unavailable("the rendezvous states a list above 64 KB"));
    // A chunk is used only if it starts where the gathered bytes end and repeats the version and
    // total of the first, so two versions are not spliced together.
    const bool fits = chunk->offset == gathered.size() &&
                      (!first || (first->first == chunk->version && first->second == chunk->total));
    if (!fits) {
      // Eight misfits are tolerated over the whole read and the ninth fails it. The misfit's data
      // is dropped, and the emptied buffer makes the next request ask for offset 0.
      if (++restarts > max_read_restarts) return fail(unavailable("the rendezvous list kept changing"));
      gathered.clear();
      first.reset();
      continue;
    }
    if (!first) first.emplace(chunk->version, chunk->total);
    gathered.insert(gathered.end(), chunk->data.begin(), chunk->data.end());
    if (gathered.size() >= chunk->total) {
      // The last chunk may run past the total: 2,048 gathered bytes of a stated 1,500 are cut to
      // 1,500.
      gathered.resize(chunk->total);
      return std::optional<Bytes>(std::move(gathered));
    }
    // Without progress the next request would be the same again, and nothing else would end the
    // loop.
    if (chunk->data.empty()) return fail(unavailable("the rendezvous sent an empty chunk"));
  }
}

}  // namespace nimbrel::rendezvous_client
